package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The engine, track and control exports, called through the real JNI boundary. */
class EngineExportsTest {
    private static final double UNTOUCHED = 12345.5;
    private long engine;

    @BeforeAll
    static void loadLibrary() {
        Library.load();
    }

    @BeforeEach
    void createEngine() {
        engine = NativeEngine.create();
        assertNotEquals(0, engine);
    }

    @AfterEach
    void destroyEngine() {
        NativeEngine.destroy(engine);
    }

    private static double[] filled(int length) {
        double[] out = new double[length];
        Arrays.fill(out, UNTOUCHED);
        return out;
    }

    private static ByteBuffer pcm(int frames) {
        ByteBuffer buffer = ByteBuffer.allocateDirect(frames * 4).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < frames * 2; i++) {
            buffer.putShort((short) (i + 1));
        }
        return buffer.flip();
    }

    @Test
    void freshDeckReportsEmptyDefaults() {
        double[] out = filled(23);
        NativeEngine.deckStatus(engine, 0, out);
        double[] expected = {0, 1, 0, 0, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, 1, 0, 0, 0, 0, 0, 0, -1, 0};
        assertArrayEquals(expected, out);
    }

    @ParameterizedTest(name = "array of {0}: groups written up to {1}")
    @CsvSource({"0,0", "5,0", "6,6", "13,6", "14,14", "16,15", "17,17", "18,18", "22,19", "23,23", "30,23"})
    void deckStatusWritesWholeGroupsOnly(int length, int written) {
        double[] out = filled(length);
        NativeEngine.deckStatus(engine, 1, out);
        for (int i = 0; i < length; i++) {
            if (i < written) {
                assertNotEquals(UNTOUCHED, out[i], "element " + i);
            } else {
                assertEquals(UNTOUCHED, out[i], "element " + i);
            }
        }
    }

    @ParameterizedTest
    @CsvSource({"-1", "4", "2147483647"})
    void decksOutOfRangeReportZeros(int deck) {
        double[] out = filled(23);
        NativeEngine.deckStatus(engine, deck, out);
        assertArrayEquals(new double[23], out);
        // Commands and loads for such decks are ignored without harm.
        NativeEngine.command(engine, deck, 1, 0, 1f);
        NativeEngine.commandAt(engine, deck, 1, 0, 1f, 5);
        NativeEngine.load(engine, deck, 0);
    }

    @Test
    void nullArraysAreIgnored() {
        NativeEngine.deckStatus(engine, 0, null);
        NativeEngine.controlOf(3, null);
    }

    @Test
    void loadIsReportedPendingUntilInstalled() {
        long track = NativeEngine.newTrack(100, 44100, 120, 0);
        NativeEngine.load(engine, 2, track);
        double[] out = filled(15);
        NativeEngine.deckStatus(engine, 2, out);
        assertEquals(0.0, out[14], "no audio thread has installed the load yet");
        NativeEngine.release(track);
    }

    @Test
    void appendTakesOnlyDirectBuffersLargeEnough() {
        long track = NativeEngine.newTrack(4, 44100, 0, 0);
        ByteBuffer heap = ByteBuffer.allocate(40);
        assertEquals(0, NativeEngine.append(track, heap, 10));
        assertEquals(0, NativeEngine.append(track, null, 1));
        assertEquals(0, NativeEngine.append(track, pcm(2), 3), "capacity below frames x 4");
        assertEquals(0, NativeEngine.append(track, pcm(2), -1));
        assertEquals(4, NativeEngine.append(track, pcm(10), 10));
        assertEquals(0, NativeEngine.append(track, pcm(10), 10), "full");
        NativeEngine.release(track);
    }

    @Test
    void trackCreationEdgeCases() {
        assertEquals(0, NativeEngine.newTrack(10, 0, 120, 0));
        assertEquals(0, NativeEngine.newTrack(10, -1, 120, 0));
        long empty = NativeEngine.newTrack(0, 44100, Double.NaN, Double.POSITIVE_INFINITY);
        assertNotEquals(0, empty);
        assertEquals(1, NativeEngine.append(empty, pcm(5), 5), "a zero-length request holds one frame");
        assertEquals(0, NativeEngine.trackId(0));
        long other = NativeEngine.newTrack(1, 48000, 0, 0);
        assertTrue(NativeEngine.trackId(other) > NativeEngine.trackId(empty));
        NativeEngine.setGrid(other, Double.NaN, 0);
        NativeEngine.setGrid(0, 120, 0);
        NativeEngine.release(empty);
        NativeEngine.release(other);
    }

    @Test
    void stemsAreDeclaredAndAttached() {
        long parent = NativeEngine.newTrack(100, 44100, 120, 0);
        long stem = NativeEngine.newTrack(100, 44100, 120, 0);
        long second = NativeEngine.newTrack(100, 44100, 120, 0);
        assertFalse(NativeEngine.expectStems(parent, 0x100));
        assertTrue(NativeEngine.expectStems(parent, 3));
        assertFalse(NativeEngine.expectStems(parent, 4));
        assertFalse(NativeEngine.attachStem(parent, 2, stem), "slot not declared");
        assertFalse(NativeEngine.attachStem(parent, 0, 0), "null stem");
        assertFalse(NativeEngine.attachStem(parent, -1, stem));
        assertTrue(NativeEngine.attachStem(parent, 1, stem));
        assertFalse(NativeEngine.attachStem(parent, 1, second), "slot taken");
        assertEquals(stem, NativeEngine.stemOf(parent, 1));
        assertEquals(0, NativeEngine.stemOf(parent, 0));
        assertEquals(0, NativeEngine.stemOf(parent, 8));
        // The parent holds its own reference: the stem outlives the JVM's.
        NativeEngine.release(stem);
        assertEquals(stem, NativeEngine.stemOf(parent, 1));
        NativeEngine.retain(parent);
        NativeEngine.release(parent);
        NativeEngine.release(parent);
        NativeEngine.release(second);
    }

    @Test
    void controlRegistry() {
        assertEquals(139, NativeEngine.controls());
        int[][] cases = {{0, 1, 0}, {35, 9, 3}, {36, 0, 0}, {37, 11, 0}, {81, 15, 31}, {126, 24, 0},
                         {134, 22, 0}, {138, 23, 3}, {139, -1, 0}, {-1, -1, 0}};
        for (int[] c : cases) {
            int[] out = {77, 77, 77};
            NativeEngine.controlOf(c[0], out);
            assertArrayEquals(new int[] {c[1], c[2], 77}, out, "control " + c[0]);
        }
        int[] shortOut = {77};
        NativeEngine.controlOf(5, shortOut);
        assertArrayEquals(new int[] {77}, shortOut);
    }

    @Test
    void mixAndCommandsAcceptAnyValueWithoutHarm() {
        float[] values = {Float.NaN, Float.POSITIVE_INFINITY, -1e30f, 0.5f};
        for (float v : values) {
            NativeEngine.mix(engine, 1, 0, v);
            NativeEngine.mix(engine, 10, 0, v);
            NativeEngine.mix(engine, 15, 32, v);
            NativeEngine.command(engine, 0, 7, 0, v);
        }
        for (int i = 0; i < 2000; i++) {
            NativeEngine.command(engine, i % 4, 1, 0, 1f);
        }
    }

    @Test
    void destroyOfNothingDoesNothing() {
        NativeEngine.destroy(0);
    }
}
