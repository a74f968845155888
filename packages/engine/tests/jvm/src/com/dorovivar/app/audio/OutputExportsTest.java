package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The output exports in the real JVM: record shapes, validation, and a recording engine that plays. */
class OutputExportsTest {
    @BeforeAll
    static void load() {
        Library.load();
    }

    @Test
    void statusRecordsFitTheArrayAndMalformedLayoutsChangeNothing() {
        long engine = NativeEngine.create();
        long outputs = NativeEngine.outputs(engine);
        assertNotEquals(0, outputs);
        NativeEngine.configure(outputs, new int[] {2, 7, 2, 1, 0, 0, 0, 8, 4, 0});
        NativeEngine.configure(outputs, new int[] {1, 7, 2, 9});  // nine pairs: refused
        double[] one = new double[10];
        java.util.Arrays.fill(one, -5);
        int total = NativeEngine.status(outputs, one);
        assertTrue(total >= 2, "two configured outputs, perhaps a fallback");
        assertEquals(7, one[0]);
        assertEquals(-5, one[7], "only whole records are written");
        double[] all = new double[7 * total];
        assertEquals(total, NativeEngine.status(outputs, all));
        assertEquals(8, all[7]);
        if (total == 3) assertEquals(-1, all[14]);
        NativeEngine.destroy(engine);
    }

    @Test
    void delayChirpAndShortArrays() {
        long engine = NativeEngine.create();
        long outputs = NativeEngine.outputs(engine);
        NativeEngine.setDelay(outputs, 20e6);
        assertEquals(10e6, NativeEngine.delay(outputs));
        NativeEngine.setDelay(outputs, Double.NaN);
        assertEquals(0, NativeEngine.delay(outputs));
        assertEquals(0, NativeEngine.chirp(outputs, 1, -1, 0, 1));
        assertEquals(0, NativeEngine.chirp(outputs, 1, 0, -1, 1));
        assertEquals(0, NativeEngine.timeline(outputs, new double[2]));
        assertEquals(0, NativeEngine.levels(outputs, new byte[5]));
        NativeEngine.destroy(engine);
        NativeEngine.destroy(0);
    }

    @Test
    void recordingEnginePlaysIntoItsWavFile(@TempDir Path dir) throws Exception {
        Path wav = dir.resolve("set.wav");
        long engine = Engines.recording(wav);
        long outputs = NativeEngine.outputs(engine);
        long track = Tracks.sine(48000 * 3);
        NativeEngine.load(engine, 0, track);
        NativeEngine.mix(engine, 1, 0, 1);
        NativeEngine.command(engine, 0, 1, 0, 1);
        long until = System.nanoTime() + 2_000_000_000L;
        while (!NativeEngine.started(outputs) && System.nanoTime() < until) Thread.sleep(5);
        assertTrue(NativeEngine.started(outputs));
        Thread.sleep(600);
        double[] timeline = new double[3];
        assertEquals(1, NativeEngine.timeline(outputs, timeline));
        assertEquals(48000, timeline[2]);
        assertTrue(NativeEngine.liveBlock(outputs) > 50);
        byte[] levels = new byte[6];
        assertEquals(1, NativeEngine.levels(outputs, levels));
        assertTrue((levels[0] & 0xFF) > 150, "deck 1 is heard");
        assertEquals(0, levels[1]);
        double[] status = new double[7];
        NativeEngine.status(outputs, status);
        assertArrayEquals(new double[] {1, 1}, new double[] {status[2], status[3]}, "running master");
        NativeEngine.destroy(engine);
        NativeEngine.release(track);

        byte[] bytes = Files.readAllBytes(wav);
        ByteBuffer data = ByteBuffer.wrap(bytes).order(ByteOrder.LITTLE_ENDIAN);
        assertEquals("RIFF", new String(bytes, 0, 4, "US-ASCII"));
        assertEquals(bytes.length - 44, data.getInt(40), "data size in the header");
        int loud = 0;
        for (int i = 44; i + 1 < bytes.length; i += 2) {
            if (Math.abs(data.getShort(i)) > 8000) ++loud;
        }
        assertTrue(loud > 10000, "the sine was recorded");
    }
}
