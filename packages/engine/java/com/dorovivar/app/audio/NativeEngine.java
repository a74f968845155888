package com.dorovivar.app.audio;

import java.nio.ByteBuffer;

/** The engine library's exports, as the application declares them. */
public final class NativeEngine {
    private NativeEngine() {}

    // Engine and tracks
    public static native long create();
    public static native void destroy(long engine);
    public static native long newTrack(long frames, int rate, double bpm, double firstBeatMs);
    public static native void setGrid(long track, double bpm, double firstBeatMs);
    public static native long append(long track, ByteBuffer pcm, int frames);
    public static native void finish(long track);
    public static native void retain(long track);
    public static native void release(long track);
    public static native boolean expectStems(long track, int mask);
    public static native long stemOf(long track, int index);
    public static native boolean attachStem(long track, int index, long stem);
    public static native long trackId(long track);
    public static native void load(long engine, int deck, long track);
    public static native void command(long engine, int deck, int code, int arg, float value);
    public static native void commandAt(long engine, int deck, int code, int arg, float value, long at);
    public static native void mix(long engine, int type, int index, float value);
    public static native void deckStatus(long engine, int deck, double[] out);

    // Controls
    public static native int controls();
    public static native void controlOf(int control, int[] out);

    // Files: info receives rate, frame count and exact (1) or estimated (0)
    public static native long fileOpen(String path, long[] info);
    public static native long fileDecode(long file, long track, long frames);
    public static native void fileClose(long file);
}
