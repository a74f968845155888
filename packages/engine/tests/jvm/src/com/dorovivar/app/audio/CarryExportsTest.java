package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Path;
import java.util.Arrays;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** Carry through the exports in the real JVM: one engine's state taken over by another that holds the same track. */
class CarryExportsTest {
    @TempDir
    Path dir;

    private long sender;
    private long taker;
    private long track;

    @BeforeAll
    static void load() {
        Library.load();
    }

    @BeforeEach
    void engines() {
        track = Tracks.sine(48000 * 20);
        sender = Engines.recording(dir.resolve("sender.wav"));
        taker = Engines.recording(dir.resolve("taker.wav"));
        for (long engine : new long[] {sender, taker}) {
            NativeEngine.load(engine, 0, track);
            NativeEngine.mix(engine, 1, 0, 1);
            NativeEngine.mix(engine, 6, 0, 0.05f);  // key lock
        }
        NativeEngine.command(sender, 0, 1, 0, 1);
    }

    @AfterEach
    void stop() {
        NativeEngine.destroy(sender);
        NativeEngine.destroy(taker);
        NativeEngine.release(track);
    }

    /** Asks for a carry and waits for the sender's master to fill it. */
    private byte[] carry() throws Exception {
        long outputs = NativeEngine.outputs(sender);
        NativeEngine.wantCarry(outputs);
        long until = System.nanoTime() + 2_000_000_000L;
        byte[] blob = null;
        while (blob == null && System.nanoTime() < until) {
            Thread.sleep(2);
            blob = NativeEngine.takeCarry(outputs);
        }
        assertNotNull(blob, "a carry within 2 s");
        return blob;
    }

    private static ByteBuffer little(byte[] blob) {
        return ByteBuffer.wrap(blob).order(ByteOrder.LITTLE_ENDIAN);
    }

    private static double nowMicros() {
        return System.nanoTime() / 1000.0;  // the engine's monotonic clock
    }

    @Test
    void aCarryIsReadyAfterARequestAndHoldsTheStateAndTheTails() throws Exception {
        Thread.sleep(300);
        assertNull(NativeEngine.takeCarry(NativeEngine.outputs(sender)), "nothing asked for");
        byte[] blob = carry();
        assertEquals("SCAR", new String(blob, 0, 4, java.nio.charset.StandardCharsets.US_ASCII));
        ByteBuffer b = little(blob);
        assertEquals(13, b.getInt(4));
        int stateSize = b.getInt(8);
        assertTrue(blob.length >= 88 + stateSize + 8 * 16, "header, state and eight tail heads");
        assertEquals(48000, b.getInt(12));
        assertEquals(48000, b.getInt(36), "deck 0's track rate");
        assertEquals(0, b.getInt(40), "deck 1 empty");
        assertNull(NativeEngine.takeCarry(NativeEngine.outputs(sender)), "taken once");
        long receiver = NativeEngine.createReceiver();
        NativeEngine.wantCarry(receiver);
        assertNull(NativeEngine.takeCarry(receiver), "a receiver renders nothing to carry");
        NativeEngine.destroyReceiver(receiver);
    }

    @Test
    void aHeldEngineContinuesFromTheCarriedBlockWithTheSendersBlocks() throws Exception {
        Thread.sleep(500);
        byte[] blob = carry();
        long block = little(blob).getLong(24);
        long generation = little(blob).getInt(32) & 0xFFFFFFFFL;
        long outputs = NativeEngine.outputs(taker);
        double time = nowMicros() + 100_000;
        long frame = block * 240 + 4800;  // heard 100 ms from now: nothing to catch up
        assertEquals(-1, NativeEngine.startFrom(outputs, blob, 0, frame, time, 48000, 0), "not held");
        NativeEngine.hold(outputs);
        assertEquals(-1, NativeEngine.startFrom(outputs, null, 0, frame, time, 48000, 0), "null blob");
        assertEquals(-1, NativeEngine.startFrom(outputs, new byte[0], 0, frame, time, 48000, 0), "empty blob");
        byte[] cut = Arrays.copyOf(blob, blob.length - 1);
        assertEquals(-1, NativeEngine.startFrom(outputs, cut, 0, frame, time, 48000, 0), "a tail past the blob");
        long r = NativeEngine.startFrom(outputs, blob, 0, frame, time, 48000, 0);
        assertTrue(r >= block * 240 && r < frame, "started at " + r + " for block " + block);
        assertEquals(0, r % 240);

        // Both render on; every block the taker rendered is the sender's, a newer generation.
        Thread.sleep(400);
        long senderOutputs = NativeEngine.outputs(sender);
        byte[] sent = new byte[961];
        byte[] got = new byte[961];
        long[] sentInfo = new long[2];
        long[] gotInfo = new long[2];
        int compared = 0;
        for (long n = block; n < NativeEngine.blocksReady(outputs); ++n) {
            int a = NativeEngine.readBlock(senderOutputs, 0, n, sent, sentInfo);
            int b = NativeEngine.readBlock(outputs, 0, n, got, gotInfo);
            if (a == 0 || b == 0) continue;
            assertArrayEquals(Arrays.copyOf(sent, a), Arrays.copyOf(got, b), "block " + n);
            assertEquals(generation + (1 << 20), gotInfo[1]);
            ++compared;
        }
        assertTrue(compared > 50, compared + " blocks compared");
    }
}
