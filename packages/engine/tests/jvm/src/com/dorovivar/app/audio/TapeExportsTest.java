package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The control log and tape exports, called through the real JNI boundary. */
class TapeExportsTest {
    private static final double UNTOUCHED = -12345.5;
    private static double[] info;
    private static double[] start;
    private static double[] ops;
    private static double[] loads;

    @BeforeAll
    static void loadLibraryAndFixtures() throws IOException {
        Library.load();
        info = fixture("info");
        start = fixture("start");
        ops = fixture("ops");
        loads = fixture("loads");
    }

    // The arrays of a hand-made tape the engine's tests keep, one value per line.
    private static double[] fixture(String name) throws IOException {
        Path file = Path.of(System.getProperty("solvane.tapeFixtures"), name + ".txt");
        return Files.readAllLines(file).stream().mapToDouble(Double::parseDouble).toArray();
    }

    private static double[] filled(int length) {
        double[] out = new double[length];
        Arrays.fill(out, UNTOUCHED);
        return out;
    }

    @Test
    void aTapeMadeFromItsArraysGivesThemBack() {
        long tape = NativeEngine.tapeCreate(info, start, ops, loads);
        assertNotEquals(0, tape);
        assertArrayEquals(start, NativeEngine.tapeStart(tape));
        assertArrayEquals(ops, NativeEngine.tapeOps(tape));
        assertArrayEquals(loads, NativeEngine.tapeLoads(tape));

        double[] header = filled(40);
        NativeEngine.tapeInfo(tape, header);
        assertArrayEquals(info, Arrays.copyOf(header, 37));
        assertEquals(15, header[36], "every deck's stems take part");
        assertEquals(UNTOUCHED, header[37]);
        double[] tooShort = filled(36);
        NativeEngine.tapeInfo(tape, tooShort);
        assertArrayEquals(filled(36), tooShort);
        NativeEngine.tapeInfo(tape, null);

        float[] odd = new float[5];
        Arrays.fill(odd, -1f);
        assertTrue(NativeEngine.tapeLevels(tape, odd));
        assertEquals(-1f, odd[4], "two points each: four values");
        for (int i = 0; i < 4; i++) assertTrue(odd[i] >= 0 && odd[i] <= 1, "level " + i);
        assertFalse(NativeEngine.tapeLevels(tape, new float[8194]), "4097 points");
        assertTrue(NativeEngine.tapeLevels(tape, new float[8192]));
        assertFalse(NativeEngine.tapeLevels(tape, new float[1]));
        assertFalse(NativeEngine.tapeLevels(tape, null));
        NativeEngine.tapeDestroy(tape);
        NativeEngine.tapeDestroy(0);
    }

    @Test
    void arraysThatCannotMakeATapeGiveNone() {
        double[] slowRate = info.clone();
        slowRate[0] = 7999;
        double[] sameDecks = info.clone();
        sameDecks[3] = sameDecks[2];
        double[] shortStart = Arrays.copyOf(start, 2027);
        double[] control139 = {0, 0, 1, 139, 0.5};
        double[] nineLoadValues = Arrays.copyOf(loads, 9);
        assertEquals(0, NativeEngine.tapeCreate(null, start, ops, loads));
        assertEquals(0, NativeEngine.tapeCreate(info, null, ops, loads));
        assertEquals(0, NativeEngine.tapeCreate(info, start, null, loads));
        assertEquals(0, NativeEngine.tapeCreate(info, start, ops, null));
        assertEquals(0, NativeEngine.tapeCreate(Arrays.copyOf(info, 36), start, ops, loads));
        assertEquals(0, NativeEngine.tapeCreate(slowRate, start, ops, loads));
        assertEquals(0, NativeEngine.tapeCreate(sameDecks, start, ops, loads));
        assertEquals(0, NativeEngine.tapeCreate(info, shortStart, ops, loads));
        assertEquals(0, NativeEngine.tapeCreate(info, start, control139, new double[0]));
        assertEquals(0, NativeEngine.tapeCreate(info, start, ops, nineLoadValues));
        assertEquals(0, NativeEngine.tapeCreate(info, start, new double[(1 << 24) + 1], new double[0]));
        long plain = NativeEngine.tapeCreate(info, start, new double[0], new double[0]);
        assertNotEquals(0, plain);
        assertEquals(0, NativeEngine.tapeOps(plain).length);
        NativeEngine.tapeDestroy(plain);
    }

    @Test
    void heardControlsFollowWhatIsPlayed(@TempDir Path dir) throws Exception {
        long engine = Engines.recording(dir.resolve("set.wav"));
        NativeEngine.mix(engine, 1, 2, 0.25f);
        float[] values = new float[200];
        long until = System.nanoTime() + 5_000_000_000L;
        do {
            Arrays.fill(values, -7f);
            assertTrue(NativeEngine.heardControls(engine, values));
            Thread.sleep(5);
        } while (values[18] != 0.25f && System.nanoTime() < until);
        assertEquals(0.25f, values[18], "deck 2's fader, once heard");
        assertEquals(1f, values[37], "the master");
        assertEquals(-7f, values[139], "only the 139 controls");
        float[] five = new float[5];
        assertTrue(NativeEngine.heardControls(engine, five));
        assertArrayEquals(new float[] {0.8f, 0, 0, 0, 0}, five, "deck 0's fader, high, mid, low and filter");
        assertTrue(NativeEngine.heardControls(engine, null));
        for (int control : new int[] {-1, 0, 138, 139}) {
            assertFalse(NativeEngine.tapeTaken(engine, control), "no tape: nothing taken from it");
        }
        NativeEngine.destroy(engine);
    }

    @Test
    void aReplayIsHandedOverPolledAndStopped(@TempDir Path dir) throws Exception {
        long engine = Engines.recording(dir.resolve("replay.wav"));
        long tape = NativeEngine.tapeCreate(info, start, ops, loads);
        assertNotEquals(0, tape);
        for (int[] decks : new int[][] {{0, 0}, {-1, 1}, {0, 4}, {3, 3}}) {
            assertEquals(0, NativeEngine.playTape(engine, tape, decks[0], decks[1]), Arrays.toString(decks));
        }
        assertEquals(0, NativeEngine.playTape(engine, 0, 0, 1), "no tape");

        int id = NativeEngine.playTape(engine, tape, 2, 3);
        assertTrue(id > 0);
        NativeEngine.tapeDestroy(tape);  // the replay holds what it needs
        long[] elapsed = {-9};
        // The decks hold no tracks: the replay waits for its anchor, handed over or heard.
        assertEquals(1, NativeEngine.tapeStatus(engine, id, elapsed));
        assertEquals(0, elapsed[0]);
        assertEquals(1, NativeEngine.tapeStatus(engine, id, null));
        assertEquals(1, NativeEngine.tapeStatus(engine, id, new long[0]));
        assertEquals(0, NativeEngine.tapeStatus(engine, 0, elapsed));
        assertEquals(0, NativeEngine.tapeStatus(engine, id + 1, elapsed));

        assertEquals(0, NativeEngine.stopTape(engine));
        long until = System.nanoTime() + 5_000_000_000L;
        while (NativeEngine.tapeStatus(engine, id, elapsed) != 0 && System.nanoTime() < until) Thread.sleep(5);
        assertEquals(0, NativeEngine.tapeStatus(engine, id, elapsed), "stopped");
        NativeEngine.destroy(engine);
    }
}
