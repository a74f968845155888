package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The streaming exports in the real JVM: array sizes, and blocks read from an engine pushed into a receiver. */
class StreamExportsTest {
    @TempDir
    Path dir;

    private long engine;
    private long outputs;
    private long track;
    private long receiver;

    @BeforeAll
    static void load() {
        Library.load();
    }

    @BeforeEach
    void playing() throws Exception {
        engine = Engines.recording(dir.resolve("sent.wav"));
        outputs = NativeEngine.outputs(engine);
        NativeEngine.setStreaming(outputs, true);
        track = Tracks.sine(48000 * 5);
        NativeEngine.load(engine, 0, track);
        NativeEngine.mix(engine, 1, 0, 1);
        NativeEngine.command(engine, 0, 1, 0, 1);
        receiver = NativeEngine.createReceiver();
        assertNotEquals(0, receiver);
        // Rendering runs ahead once the inputs have been quiet for a while.
        long until = System.nanoTime() + 5_000_000_000L;
        while (NativeEngine.blocksReady(outputs) < NativeEngine.liveBlock(outputs) + 8 && System.nanoTime() < until) {
            Thread.sleep(5);
        }
        assertTrue(NativeEngine.blocksReady(outputs) >= NativeEngine.liveBlock(outputs) + 8, "rendered ahead");
        NativeEngine.takeRewound(outputs);
    }

    @AfterEach
    void stop() {
        NativeEngine.destroyReceiver(receiver);
        NativeEngine.destroy(engine);
        NativeEngine.release(track);
    }

    @Test
    void readBlockNeedsRoomForARawBlockAndTwoInfoValues() {
        long block = NativeEngine.liveBlock(outputs) + 1;
        long[] info = new long[2];
        assertEquals(0, NativeEngine.readBlock(outputs, 0, block, new byte[960], info));
        assertEquals(0, NativeEngine.readBlock(outputs, 0, block, new byte[961], new long[1]));
        assertEquals(0, NativeEngine.readBlock(outputs, 0, block, null, info));
        byte[] data = new byte[961];
        int size = NativeEngine.readBlock(outputs, 0, block, data, info);
        assertTrue(size >= 1 && size <= 961, "packed length " + size);
        double[] timeline = new double[3];
        assertEquals(1, NativeEngine.timeline(outputs, timeline));
        double heard = (block * 240 - timeline[0]) * 1e6 / timeline[2] + timeline[1];
        // The timeline may have moved a little with the device clock since.
        assertEquals(heard, info[0], 2000, "the time the block is heard, in µs");
        assertTrue(info[1] >= 1, "a generation");
        assertEquals(0, NativeEngine.readBlock(outputs, 2, block, data, info), "bus 2");
        assertEquals(0, NativeEngine.readBlock(receiver, 0, block, data, info), "a receiver renders nothing");
        assertEquals(-1, NativeEngine.takeRewound(receiver));
    }

    @Test
    void pushBlockTakesOneToNineHundredSixtyOneBytes() {
        byte[] data = new byte[962];
        long[] info = new long[2];
        long block = NativeEngine.liveBlock(outputs) + 1;
        int size = NativeEngine.readBlock(outputs, 0, block, data, info);
        assertTrue(size > 0);
        assertEquals(0, NativeEngine.pushBlock(receiver, 0, block, (int) info[1], info[0], data, 962));
        assertEquals(0, NativeEngine.pushBlock(receiver, 0, block, (int) info[1], info[0], data, 0));
        assertEquals(0, NativeEngine.pushBlock(receiver, 0, block, (int) info[1], info[0], new byte[4], 5));
        assertEquals(0, NativeEngine.pushBlock(receiver, 0, block, (int) info[1], info[0], null, 1));
        assertEquals(0, NativeEngine.pushBlock(receiver, 0, block, (int) info[1], info[0], new byte[] {(byte) 200}, 1),
                "not a packed block");
        assertEquals(0, NativeEngine.blocksReady(receiver));
    }

    @Test
    void blocksReadFromAnEngineArePushedIntoAReceiverAndRewindsSentAgain() throws Exception {
        byte[] data = new byte[961];
        long[] info = new long[2];
        long first = NativeEngine.liveBlock(outputs);
        long next = first;
        long newest = 0;
        long rewinds = 0;
        long start = System.nanoTime();
        boolean changed = false;
        while (System.nanoTime() - start < 1_000_000_000L) {
            if (!changed && System.nanoTime() - start > 500_000_000L) {
                NativeEngine.mix(engine, 1, 0, 0.5f);  // the fader: what is rendered ahead is rendered again
                changed = true;
            }
            long rewound = NativeEngine.takeRewound(outputs);
            if (rewound >= 0) {
                ++rewinds;
                next = Math.min(next, rewound);
            }
            for (long ready = NativeEngine.blocksReady(outputs); next < ready; ++next) {
                int main = NativeEngine.readBlock(outputs, 0, next, data, info);
                if (main == 0) break;
                assertEquals(1, NativeEngine.pushBlock(receiver, 0, next, (int) info[1], info[0], data, main));
                newest = Math.max(newest, info[1]);
                int cue = NativeEngine.readBlock(outputs, 1, next, data, info);
                if (cue == 0) break;
                assertEquals(1, NativeEngine.pushBlock(receiver, 1, next, (int) info[1], info[0], data, cue));
            }
            Thread.sleep(2);
        }
        assertTrue(next - first > 100, "a second of blocks sent");
        assertEquals(1, rewinds, "the fader change rewound once");
        assertTrue(newest >= 2, "blocks of the newer generation were sent");
        assertTrue(NativeEngine.blocksReady(receiver) >= next);
        // The receiver's timeline is the sender's (up to how far the sender's clock moved since).
        double[] sent = new double[3];
        double[] got = new double[3];
        assertEquals(1, NativeEngine.timeline(outputs, sent));
        assertEquals(1, NativeEngine.timeline(receiver, got));
        assertEquals(48000, got[2]);
        assertEquals((got[0] - sent[0]) * 1e6 / 48000 + sent[1], got[1], 2000);
        NativeEngine.setStreaming(receiver, false);
    }
}
