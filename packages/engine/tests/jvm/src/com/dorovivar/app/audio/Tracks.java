package com.dorovivar.app.audio;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** Tracks the tests make through the exports. */
final class Tracks {
    private Tracks() {}

    /** A finished 48 kHz track of a 440 Hz sine at about half scale, on both channels. */
    static long sine(int frames) {
        ByteBuffer pcm = ByteBuffer.allocateDirect(frames * 4).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < frames; ++i) {
            short s = (short) Math.round(16000 * Math.sin(2 * Math.PI * 440 * i / 48000.0));
            pcm.putShort(s).putShort(s);
        }
        pcm.flip();
        long track = NativeEngine.newTrack(frames, 48000, 120, 0);
        NativeEngine.append(track, pcm, frames);
        NativeEngine.finish(track);
        return track;
    }
}
