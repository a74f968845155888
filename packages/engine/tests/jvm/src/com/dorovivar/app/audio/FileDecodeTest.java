package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The file exports in the real JVM: files made here by the reference encoders, decoded through
 * fileOpen/fileDecode into tracks, and compared with what an independent decoder makes of them.
 */
class FileDecodeTest {
    private static Path dir;

    private static void run(String... command) throws IOException, InterruptedException {
        Process p = new ProcessBuilder(command).directory(dir.toFile()).redirectErrorStream(true)
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        assertEquals(0, p.waitFor(), String.join(" ", command));
    }

    private static void ffmpeg(String... arguments) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>(List.of("ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"));
        command.addAll(List.of(arguments));
        run(command.toArray(new String[0]));
    }

    /** A sweep on the left and pink noise on the right. */
    private static void synth(String name, int rate, int channels, int bits) throws IOException, InterruptedException {
        run("sox", "-q", "-D", "-n", "-r", Integer.toString(rate), "-c", Integer.toString(channels), "-b",
                Integer.toString(bits), name, "synth", "1", "sine", "200-6000", "pinknoise", "gain", "-4");
    }

    @BeforeAll
    static void makeMaterial() throws IOException, InterruptedException {
        Library.load();
        TrackProbe.load();
        dir = Files.createTempDirectory("filedecode");
        synth("pcm16.wav", 44100, 2, 16);
        synth("pcm24.wav", 44100, 2, 24);
        synth("mono.wav", 44100, 1, 16);
        synth("src48.wav", 48000, 2, 16);
        Files.copy(dir.resolve("pcm16.wav"), dir.resolve("wave.mp3"));
        run("flac", "--totally-silent", "pcm24.wav", "-o", "pcm24.flac");
        run("flac", "--totally-silent", "-d", "pcm24.flac", "-o", "flacdecoded.wav");
        run("lame", "--quiet", "-b", "160", "pcm16.wav", "lame.mp3");
        Files.copy(dir.resolve("lame.mp3"), dir.resolve("mpeg.wav"));
        run("opusenc", "--quiet", "src48.wav", "stereo.opus");
        run("opusdec", "--quiet", "--rate", "48000", "--no-dither", "stereo.opus", "stereo.opus.ref");
        // Raw 16-bit stereo references: ffmpeg cuts wider samples to their top 16 bits.
        for (String[] pair : new String[][] {{"pcm16.wav", "pcm16.wav.ref"}, {"wave.mp3", "wave.mp3.ref"},
                {"flacdecoded.wav", "pcm24.flac.ref"}, {"lame.mp3", "lame.mp3.ref"}, {"mpeg.wav", "mpeg.wav.ref"}}) {
            ffmpeg("-i", pair[0], "-c:a", "pcm_s16le", "-f", "s16le", pair[1]);
        }
        ffmpeg("-i", "mono.wav", "-af", "pan=stereo|c0=c0|c1=c0", "-c:a", "pcm_s16le", "-f", "s16le", "mono.wav.ref");
    }

    @AfterAll
    static void removeMaterial() throws IOException {
        try (var files = Files.walk(dir)) {
            for (Path p : files.sorted((a, b) -> b.compareTo(a)).toList()) {
                Files.delete(p);
            }
        }
    }

    private static short[] reference(String name) throws IOException {
        ByteBuffer bytes = ByteBuffer.wrap(Files.readAllBytes(dir.resolve(name + ".ref"))).order(ByteOrder.LITTLE_ENDIAN);
        short[] samples = new short[bytes.remaining() / 2];
        bytes.asShortBuffer().get(samples);
        return samples;
    }

    /** Opens, decodes in slices until fileDecode returns 0, reads the track back. */
    private static short[] decode(String name, long slice, long[] info) {
        long file = NativeEngine.fileOpen(dir.resolve(name).toString(), info);
        assertNotEquals(0, file, name);
        long track = NativeEngine.newTrack(info[1], (int) info[0], 0, 0);
        assertNotEquals(0, track);
        long total = 0;
        long got;
        while ((got = NativeEngine.fileDecode(file, track, slice)) > 0) {
            total += got;
        }
        assertEquals(0, got);
        NativeEngine.finish(track);
        NativeEngine.fileClose(file);
        short[] samples = new short[(int) (2 * total)];
        assertEquals(total, TrackProbe.samples(track, samples));
        NativeEngine.release(track);
        return samples;
    }

    @ParameterizedTest
    @CsvSource({
        // file, rate, largest sample difference allowed (lossless: none)
        "pcm16.wav, 44100, 0", "wave.mp3, 44100, 0", "mono.wav, 44100, 0", "pcm24.flac, 44100, 0",
        "lame.mp3, 44100, 12", "mpeg.wav, 44100, 12", "stereo.opus, 48000, 12"})
    void decodesLikeTheReferenceDecoder(String name, int rate, int tolerance) throws IOException {
        short[] expected = reference(name);
        for (long slice : new long[] {1 << 20, 4096, 1001}) {
            long[] info = new long[] {-1, -1, -1, 77};
            short[] samples = decode(name, slice, info);
            assertEquals(rate, info[0], name);
            assertEquals(expected.length / 2, info[1], name + ": exact length");
            assertEquals(1, info[2], name);
            assertEquals(77, info[3], "only three values are written");
            assertEquals(expected.length, samples.length, name);
            int worst = 0;
            for (int i = 0; i < samples.length; i++) {
                worst = Math.max(worst, Math.abs(samples[i] - expected[i]));
            }
            assertTrue(worst <= tolerance, name + ": largest difference " + worst);
        }
    }

    @Test
    void openRefusesBadArgumentsAndUnknownFiles() throws IOException {
        String wav = dir.resolve("pcm16.wav").toString();
        long[] untouched = {5, 6};
        assertEquals(0, NativeEngine.fileOpen(wav, untouched));
        assertArrayEquals(new long[] {5, 6}, untouched);
        assertEquals(0, NativeEngine.fileOpen(wav, null));
        long[] info = {5, 6, 7};
        assertEquals(0, NativeEngine.fileOpen(null, info));
        assertArrayEquals(new long[] {5, 6, 7}, info);

        Path text = dir.resolve("notes.wav");
        Files.writeString(text, "not audio at all, just some words ".repeat(100));
        assertEquals(0, NativeEngine.fileOpen(text.toString(), info));
        assertArrayEquals(new long[] {0, 0, 0}, info);
        Arrays.fill(info, 9);
        assertEquals(0, NativeEngine.fileOpen(dir.resolve("missing.flac").toString(), info));
        assertArrayEquals(new long[] {0, 0, 0}, info);
    }

    @Test
    void decodeChecksItsArgumentsAndStopsAtAFullTrack() {
        long[] info = new long[3];
        long file = NativeEngine.fileOpen(dir.resolve("pcm16.wav").toString(), info);
        assertNotEquals(0, file);
        long track = NativeEngine.newTrack(100, 44100, 0, 0);
        assertEquals(-1, NativeEngine.fileDecode(0, track, 10));
        assertEquals(-1, NativeEngine.fileDecode(file, 0, 10));
        assertEquals(0, NativeEngine.fileDecode(file, track, 0));
        assertEquals(0, NativeEngine.fileDecode(file, track, -3));
        assertEquals(100, NativeEngine.fileDecode(file, track, 1000));
        assertEquals(0, NativeEngine.fileDecode(file, track, 1000));
        NativeEngine.release(track);
        NativeEngine.fileClose(file);
        NativeEngine.fileClose(0);
    }

    @Test
    void decodesStraightAfterCopyingToAnotherName() throws IOException {
        // A content check, not a name check: the same bytes under an Opus name still open as WAV.
        Path copy = dir.resolve("copy.opus");
        Files.copy(dir.resolve("pcm16.wav"), copy, StandardCopyOption.REPLACE_EXISTING);
        long[] info = new long[3];
        short[] samples = decode("copy.opus", 1 << 20, info);
        assertArrayEquals(reference("pcm16.wav"), samples);
    }
}
