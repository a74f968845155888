package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import com.dorovivar.app.WinNative;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * WinNative's platform services in the real JVM, without a sound server, a bus or a camera (the
 * test command points the buses nowhere and the configuration folder into the build).
 */
class WinNativeTest {
    @BeforeAll
    static void load() {
        Library.load();
    }

    static void ffmpeg(Path dir, String... arguments) throws IOException, InterruptedException {
        String[] command = new String[arguments.length + 5];
        command[0] = "ffmpeg";
        command[1] = "-hide_banner";
        command[2] = "-nostdin";
        command[3] = "-loglevel";
        command[4] = "error";
        System.arraycopy(arguments, 0, command, 5, arguments.length);
        Process p = new ProcessBuilder(command).directory(dir.toFile()).inheritIO().start();
        assertEquals(0, p.waitFor(), String.join(" ", command));
    }

    @Test
    void decodesAFileWithANameBeyondAsciiAsFfmpegDoes(@TempDir Path dir) throws Exception {
        String name = "Grüße 🎧.m4a";
        ffmpeg(dir, "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*(200+900*t)*t)|0.2*sin(2*PI*330*t):s=44100:d=1",
               "-c:a", "alac", name);
        ffmpeg(dir, "-i", name, "-f", "s16le", "-c:a", "pcm_s16le", "reference.raw");
        byte[] expected = Files.readAllBytes(dir.resolve("reference.raw"));

        long[] info = new long[3];
        long decoder = WinNative.decoderOpen(dir.resolve(name).toString(), info);
        assertNotEquals(0, decoder);
        assertEquals(44100, info[0]);
        assertEquals(2, info[1]);
        assertTrue(Math.abs(info[2] - 1_000_000) < 30_000, "duration " + info[2]);

        assertEquals(-1, WinNative.decoderRead(decoder, ByteBuffer.allocate(4096)), "a heap buffer");
        assertEquals(-1, WinNative.decoderRead(decoder, ByteBuffer.allocateDirect(3)), "no room for a frame");
        ByteBuffer pcm = ByteBuffer.allocateDirect(4 * 1000).order(ByteOrder.LITTLE_ENDIAN);
        ByteBuffer decoded = ByteBuffer.allocate(expected.length + 4 * 1000);
        int frames;
        while ((frames = WinNative.decoderRead(decoder, pcm)) > 0) {
            pcm.limit(4 * frames).position(0);
            decoded.put(pcm);
            pcm.clear();
        }
        assertEquals(0, frames);
        WinNative.decoderClose(decoder);
        WinNative.decoderClose(0);
        byte[] got = new byte[decoded.position()];
        decoded.flip().get(got);
        assertArrayEquals(expected, got);
    }

    @Test
    void whatCannotBeDecodedGivesZeroAndLeavesInfoAlone(@TempDir Path dir) throws Exception {
        Path text = dir.resolve("notes.m4a");
        Files.writeString(text, "not audio\n".repeat(100));
        long[] info = {-7, -7, -7};
        assertEquals(0, WinNative.decoderOpen(text.toString(), info));
        assertEquals(0, WinNative.decoderOpen(dir.resolve("missing.wma").toString(), info));
        assertEquals(0, WinNative.decoderOpen(null, info));
        assertArrayEquals(new long[] {-7, -7, -7}, info);
    }

    @Test
    void noCameraGivesZeroAndFramesFail() {
        File[] devices = new File("/dev").listFiles((d, n) -> n.startsWith("video"));
        assumeTrue(devices == null || devices.length == 0, "this machine has video devices");
        int[] size = {-7, -7};
        assertEquals(0, WinNative.cameraOpen(size));
        assertArrayEquals(new int[] {-7, -7}, size);
        assertEquals(-1, WinNative.cameraFrame(0, ByteBuffer.allocateDirect(64)));
        WinNative.cameraClose(0);
    }

    @Test
    void microphoneWithNothingToRecordGivesMinusOne() {
        long now = System.nanoTime() / 1000;  // the monotonic clock the engine uses
        long[] start = {-7};
        assertEquals(-1, WinNative.micRecord(now - 1, new float[480], start));
        assertEquals(-1, WinNative.micRecord(now + 1_000_000, new float[0], start));
        assertEquals(-7, start[0]);
    }

    @Test
    void protectedDataComesBackAndDamageGivesNull() {
        byte[] secret = "stream key ✓".getBytes(StandardCharsets.UTF_8);
        byte[] blob = WinNative.protect(secret, true);
        assertNotNull(blob);
        assertTrue(blob.length > secret.length);
        assertArrayEquals(secret, WinNative.protect(blob, false));
        blob[blob.length / 2] ^= 1;
        assertNull(WinNative.protect(blob, false));
        assertNull(WinNative.protect(new byte[] {1, 2, 3}, false));
        assertNull(WinNative.protect(null, true));
        byte[] empty = WinNative.protect(new byte[0], true);
        assertNotNull(empty);
        assertArrayEquals(new byte[0], WinNative.protect(empty, false));
    }

    @Test
    void stayAwakeReturnsThePreviousStates() {
        final int on = 0x80000003;
        final int off = 0x80000000;
        assertEquals(0, WinNative.stayAwake(true));
        assertEquals(on, WinNative.stayAwake(true));
        assertEquals(on, WinNative.stayAwake(false));
        assertEquals(off, WinNative.stayAwake(false));
    }
}
