package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertDoesNotThrow;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The automix exports, called through the real JNI boundary. */
class AutomixExportsTest {
    private static final double UNTOUCHED = 12345.5;
    private static final byte UNTOUCHED_BYTE = 0x5A;
    private long automix;

    @BeforeAll
    static void loadLibrary() {
        Library.load();
    }

    @BeforeEach
    void createAutomix() {
        automix = NativeEngine.automixCreate();
        assertNotEquals(0, automix);
    }

    @AfterEach
    void destroyAutomix() {
        NativeEngine.automixDestroy(automix);
    }

    private static double[] filled(int length) {
        double[] out = new double[length];
        Arrays.fill(out, UNTOUCHED);
        return out;
    }

    private static byte[] filledBytes(int length) {
        byte[] out = new byte[length];
        Arrays.fill(out, UNTOUCHED_BYTE);
        return out;
    }

    /**
     * Deck 0 plays at beat 80.2 of a 100-beat track at 120 bpm, deck 1 holds a new track and is
     * reported synced. The 16-beat phrase from beat 80 fits: the step after the track has been
     * prepared (the twelfth) begins the transition with 7 actions: play pressed on deck 1 (two)
     * and its five lanes written.
     */
    private static double[] transitionInput() {
        double[] in = new double[82];
        for (int d = 0; d < 2; d++) {
            int base = 31 * d;
            in[base] = d + 1;          // track
            in[base + 1] = 120;        // bpm
            in[base + 3] = 50000;      // duration
            in[base + 9] = 0.8;        // fader
            in[base + 17] = 0.08;      // tempo range
            Arrays.fill(in, base + 18, base + 26, 1);  // stem volumes
            in[base + 27] = 4;         // echo beats
            in[base + 28] = 0.5;       // echo wet
            in[base + 30] = -1;        // loop start
        }
        in[4] = 80.2 * 500;  // deck 0 position
        in[5] = 1;           // deck 0 playing
        in[37] = 1;          // deck 1 synced
        in[62] = -1;         // crossfader
        return in;
    }

    /** Steps the transition input until the step that begins the transition is next. */
    private void stepToTransition() {
        NativeEngine.automixEnable(automix, true);
        double[] in = transitionInput();
        for (int i = 0; i < 11; i++) {
            NativeEngine.automixStep(automix, in, null);
        }
    }

    @Test
    void shortInputArraysDoNothing() {
        NativeEngine.automixEnable(automix, true);
        double[] actions = filled(20);
        assertEquals(0, NativeEngine.automixStep(automix, new double[81], actions));
        assertEquals(0, NativeEngine.automixStep(automix, null, actions));
        assertArrayEquals(filled(20), actions);
        double[] status = filled(6);
        NativeEngine.automixStatus(automix, status, null);
        assertEquals(0, status[0], "no step was taken");
        NativeEngine.automixStep(automix, transitionInput(), actions);
        NativeEngine.automixStatus(automix, status, null);
        assertEquals(2, status[0], "a live deck plays");
    }

    @ParameterizedTest(name = "actions array of {0}: {1} actions written")
    @CsvSource({"0,0", "4,0", "10,2", "12,2", "35,7", "40,7"})
    void actionArraysReceiveTheFirstActionsAndTheCountOfAll(int length, int written) {
        stepToTransition();
        double[] actions = length == 0 ? null : filled(length);
        assertEquals(7, NativeEngine.automixStep(automix, transitionInput(), actions));
        for (int i = 0; i < length; i++) {
            if (i < 5 * written) {
                assertNotEquals(UNTOUCHED, actions[i], "element " + i);
            } else {
                assertEquals(UNTOUCHED, actions[i], "element " + i);
            }
        }
        if (written >= 2) {
            // Play pressed on deck 1 (id 513): value 1 then 0, both settled.
            assertArrayEquals(new double[] {1, -1, 513, 1, 1, 1, -1, 513, 0, 1}, Arrays.copyOf(actions, 10));
        }
    }

    @Test
    void statusWritesSixNumbersFiveOrNoneAndTheText() {
        stepToTransition();
        NativeEngine.automixStep(automix, transitionInput(), null);
        double[] six = filled(7);
        byte[] text = filledBytes(60);
        NativeEngine.automixStatus(automix, six, text);
        assertEquals(4, six[0]);
        assertEquals(0, six[1]);
        assertEquals(1, six[2]);
        assertEquals(0, six[3]);
        assertTrue(six[4] >= 0 && six[4] < 0.05);
        assertTrue(six[5] >= 1, "the options generation");
        assertEquals(UNTOUCHED, six[6]);
        String shown = new String(text, 0, 48, StandardCharsets.UTF_8);
        assertEquals("Bass swap \u00b7 4 bars", shown.substring(0, shown.indexOf('\0')));
        assertEquals(UNTOUCHED_BYTE, text[48]);

        double[] five = filled(5);
        NativeEngine.automixStatus(automix, five, null);
        assertEquals(4, five[0]);
        assertNotEquals(UNTOUCHED, five[4]);
        double[] four = filled(4);
        byte[] small = filledBytes(9);
        NativeEngine.automixStatus(automix, four, small);
        assertArrayEquals(filled(4), four);
        assertEquals("Bass swap", new String(small, StandardCharsets.UTF_8));
    }

    @ParameterizedTest(name = "info {0}, names {1}, stems {2}: {3} written")
    @CsvSource({"0,32,128,0", "4,31,128,0", "4,32,127,0", "4,32,128,1", "9,70,300,1", "16,128,512,1"})
    void optionsFillUpToTheSmallestCapacity(int info, int names, int stems, int written) {
        NativeEngine.automixEnable(automix, true);
        double[] in = transitionInput();
        in[4] = 0;   // from the track's start: the 64-beat transition from beat 32
        in[37] = 0;
        for (int i = 0; i < 12; i++) {
            NativeEngine.automixStep(automix, in, null);
        }
        double[] infoOut = filled(info);
        byte[] namesOut = filledBytes(names);
        byte[] stemsOut = filledBytes(stems);
        assertEquals(written, NativeEngine.automixOptions(automix, infoOut, namesOut, stemsOut));
        if (written == 0) {
            assertArrayEquals(filled(info), infoOut);
            assertArrayEquals(filledBytes(names), namesOut);
            return;
        }
        assertArrayEquals(new double[] {3, 64, 32, 1}, Arrays.copyOf(infoOut, 4));
        assertEquals("Bass swap", new String(namesOut, 0, 9, StandardCharsets.UTF_8));
        assertEquals(0, namesOut[9]);
        assertEquals((byte) 255, stemsOut[0], "outgoing drums at the start");
        for (int i = 4; i < info; i++) {
            assertEquals(UNTOUCHED, infoOut[i], "info " + i);
        }
        for (int i = 32; i < names; i++) {
            assertEquals(UNTOUCHED_BYTE, namesOut[i], "name byte " + i);
        }
    }

    @Test
    void mapsWithShortOrMissingArraysAreRefusedWithoutReadingPastThem() {
        float[] curve = {0.5f, 0.5f, 0.5f};
        byte[] bytes = {0, 1, 0};
        // A read past an array's end would leave an exception pending in the JVM.
        assertDoesNotThrow(() -> {
            NativeEngine.automixSetMap(automix, 0, 7, 120, 0, 4, 3, curve, curve, curve, curve, curve, bytes, bytes, null);
            NativeEngine.automixSetMap(automix, 0, 7, 120, 0, 4, 4, curve, curve, curve, curve, curve, bytes, bytes, null);
            NativeEngine.automixSetMap(automix, 1, 7, 120, 0, 4, 3, curve, null, curve, curve, curve, bytes, bytes, bytes);
            NativeEngine.automixSetMap(automix, 1, 7, 120, 0, 4, 2, curve, curve, curve, curve, curve, bytes, bytes, bytes);
            NativeEngine.automixSetMap(automix, 1, 7, 120, 0, 4, 2000000, curve, curve, curve, curve, curve, bytes, bytes,
                    null);
            NativeEngine.automixSetMap(automix, 5, 7, 120, 0, 4, 3, curve, curve, curve, curve, curve, bytes, bytes, null);
            NativeEngine.automixClearMap(automix, 0);
            NativeEngine.automixClearMap(automix, -3);
        });
    }

    @Test
    void tapesAreHeldOnlyWithThreeFiniteValues() {
        assertTrue(NativeEngine.automixSetTape(automix, 1, 2, new double[] {1000, 0, 16}, true));
        assertFalse(NativeEngine.automixSetTape(automix, 1, 2, new double[] {1000, 0}, true));
        assertFalse(NativeEngine.automixSetTape(automix, 1, 2, null, true));
        assertFalse(NativeEngine.automixSetTape(automix, 1, 2, new double[] {Double.NaN, 0, 16}, true));
        assertFalse(NativeEngine.automixSetTape(automix, 0, 2, new double[] {1000, 0, 16}, true));
        assertTrue(NativeEngine.automixSetTape(automix, 1, 2, new double[] {-5, -5, 1e9, 99}, false));
    }

    @Test
    void offPutsBorrowedControlsBackAndMixNowNeedsAnEnabledIdleAutomix() {
        assertFalse(NativeEngine.automixMixNow(automix));
        stepToTransition();
        NativeEngine.automixStep(automix, transitionInput(), null);
        assertFalse(NativeEngine.automixMixNow(automix), "not while mixing");
        double[] actions = filled(100);
        int n = NativeEngine.automixOff(automix, actions);
        assertTrue(n > 0);
        for (int i = 0; i < n; i++) {
            assertEquals(1, actions[5 * i], "controls only");
        }
        assertEquals(UNTOUCHED, actions[5 * n]);
        double[] status = filled(6);
        NativeEngine.automixStatus(automix, status, null);
        assertEquals(0, status[0]);
        NativeEngine.automixEnable(automix, true);
        assertTrue(NativeEngine.automixMixNow(automix));
        NativeEngine.automixPick(automix, 100);
        NativeEngine.automixPick(automix, -7);
    }

    @Test
    void destroyingNoneDoesNothing() {
        NativeEngine.automixDestroy(0);
    }
}
