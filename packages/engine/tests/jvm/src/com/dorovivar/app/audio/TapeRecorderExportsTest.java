package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The tape recorder exports, driving an engine that plays in real time through the real JNI boundary. */
class TapeRecorderExportsTest {
    private static final int FADER = 1;

    @BeforeAll
    static void loadLibrary() {
        Library.load();
    }

    private static long steadyTrack(int seconds) {
        int frames = 48000 * seconds;
        long track = NativeEngine.newTrack(frames, 48000, 120, 0);
        ByteBuffer pcm = ByteBuffer.allocateDirect(frames * 4).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < frames * 2; i++) {
            pcm.putShort((short) 3000);
        }
        assertEquals(frames, NativeEngine.append(track, pcm.flip(), frames));
        NativeEngine.finish(track);
        return track;
    }

    // Steps the recorder every 50 ms for the given time, as the application does.
    private static void stepFor(long recorder, int millis) throws InterruptedException {
        for (int t = 0; t < millis; t += 50) {
            NativeEngine.tapeRecorderStep(recorder, false);
            Thread.sleep(50);
        }
    }

    // The control operations (id, value) of an ops array.
    private static List<double[]> controlOps(double[] ops) {
        List<double[]> controls = new ArrayList<>();
        int i = 0;
        while (i < ops.length) {
            int n = (int) ops[i + 2];
            i += 3;
            for (int k = 0; k < n; k++) {
                int first = (int) ops[i];
                if (first >= 0) {
                    controls.add(new double[] {first, ops[i + 1]});
                }
                i += switch (first) {
                    case -3 -> 5;
                    case -4 -> 6;
                    case -5 -> 3;
                    default -> 2;
                };
            }
        }
        return controls;
    }

    // Decks 0 and 1 play tracks[0] and tracks[1], deck 1 silent; a manual recording while deck 1
    // is faded in and deck 0 out. The recorder's tape.
    private static long recordCrossfade(long engine, long recorder, long[] tracks) throws InterruptedException {
        NativeEngine.mix(engine, FADER, 1, 0);
        for (int deck = 0; deck < 2; deck++) {
            NativeEngine.load(engine, deck, tracks[deck]);
            NativeEngine.command(engine, deck, 1, 0, 1);
        }
        stepFor(recorder, 1500);
        assertEquals(0, NativeEngine.tapeRecorderTake(recorder), "nothing recorded yet");
        NativeEngine.tapeRecorderRecord(recorder, true);
        assertFalse(NativeEngine.tapeRecorderRecording(recorder), "a request acts at the next step");
        stepFor(recorder, 500);
        assertTrue(NativeEngine.tapeRecorderRecording(recorder));
        NativeEngine.mix(engine, FADER, 1, 0.6f);
        stepFor(recorder, 1000);
        NativeEngine.mix(engine, FADER, 0, 0);
        stepFor(recorder, 600);
        NativeEngine.tapeRecorderRecord(recorder, false);
        NativeEngine.tapeRecorderStep(recorder, false);
        assertFalse(NativeEngine.tapeRecorderRecording(recorder));
        return NativeEngine.tapeRecorderTake(recorder);
    }

    @Test
    void aManualRecordingComesOutAsATape(@TempDir Path dir) throws Exception {
        long engine = Engines.recording(dir.resolve("set.wav"));
        long[] tracks = {steadyTrack(20), steadyTrack(20)};
        long recorder = NativeEngine.tapeRecorderCreate(engine);
        assertNotEquals(0, recorder);
        long tape = recordCrossfade(engine, recorder, tracks);
        assertNotEquals(0, tape);
        assertEquals(0, NativeEngine.tapeRecorderTake(recorder), "one tape only");
        double[] info = new double[37];
        NativeEngine.tapeInfo(tape, info);
        assertEquals(48000, info[0], "rate");
        assertTrue(info[1] > 48000 * 2 && info[1] < 48000 * 4, "length " + info[1]);
        assertEquals(0, info[2], "from deck 0");
        assertEquals(1, info[3], "to deck 1");
        assertEquals(info[1], info[5], "the recording's end is the transition's");
        assertEquals(NativeEngine.trackId(tracks[0]), (long) info[8], "deck 0's track");
        assertEquals(NativeEngine.trackId(tracks[1]), (long) info[15], "deck 1's track");
        List<double[]> controls = controlOps(NativeEngine.tapeOps(tape));
        assertEquals(2, controls.size());
        assertEquals(9, controls.get(0)[0], "deck 1's fader");
        assertEquals(0.6, controls.get(0)[1]);
        assertEquals(0, controls.get(1)[0], "deck 0's fader");
        assertEquals(0, controls.get(1)[1]);
        assertEquals(2028, NativeEngine.tapeStart(tape).length);
        NativeEngine.tapeDestroy(tape);

        NativeEngine.tapeRecorderDestroy(recorder);
        NativeEngine.tapeRecorderDestroy(0);
        NativeEngine.destroy(engine);
        for (long track : tracks) {
            NativeEngine.release(track);
        }
    }

    // A recording taken through the arrays the application stores, then replayed live on two
    // other decks of another engine that hold the same material.
    @Test
    void aRecordedTapeReplaysOnOtherDecksFromItsArrays(@TempDir Path dir) throws Exception {
        long engine = Engines.recording(dir.resolve("set.wav"));
        long[] tracks = {steadyTrack(30), steadyTrack(30), steadyTrack(30), steadyTrack(30)};
        long recorder = NativeEngine.tapeRecorderCreate(engine);
        long tape = recordCrossfade(engine, recorder, tracks);
        assertNotEquals(0, tape);
        double[] info = new double[37];
        NativeEngine.tapeInfo(tape, info);
        long stored = NativeEngine.tapeCreate(
                info, NativeEngine.tapeStart(tape), NativeEngine.tapeOps(tape), NativeEngine.tapeLoads(tape));
        assertNotEquals(0, stored);
        NativeEngine.tapeDestroy(tape);
        NativeEngine.tapeRecorderDestroy(recorder);
        NativeEngine.destroy(engine);

        long second = Engines.recording(dir.resolve("replay.wav"));
        for (int deck = 2; deck < 4; deck++) {
            NativeEngine.load(second, deck, tracks[deck]);
            NativeEngine.command(second, deck, 1, 0, 1);
        }
        int id = NativeEngine.playTape(second, stored, 2, 3);
        assertTrue(id > 0);
        NativeEngine.tapeDestroy(stored);
        long[] elapsed = new long[1];
        boolean played = false;
        long until = System.nanoTime() + 20_000_000_000L;
        int status;
        while ((status = NativeEngine.tapeStatus(second, id, elapsed)) != 3 && System.nanoTime() < until) {
            played |= status == 2;
            Thread.sleep(5);
        }
        assertEquals(3, status, "played to its end");
        assertTrue(played);
        assertEquals(info[1], elapsed[0], 48000 * 0.5, "elapsed just past the length");
        float[] heard = new float[139];
        assertTrue(NativeEngine.heardControls(second, heard));
        assertEquals(0.6f, heard[27], "deck 3's fader, as deck 1's was moved");
        assertEquals(0f, heard[18], "deck 2's fader, as deck 0's was");
        NativeEngine.destroy(second);
        for (long track : tracks) {
            NativeEngine.release(track);
        }
    }
}
