package com.dorovivar.app;

import java.nio.ByteBuffer;

/** The engine library's platform services, as the application declares them. */
public final class WinNative {
    private WinNative() {}

    // System decoder: info receives rate, channel count and duration in µs (0 when unknown);
    // decoderRead fills a direct buffer with interleaved 16-bit stereo frames and returns their
    // count, 0 at the end, -1 on error
    public static native long decoderOpen(String path, long[] info);
    public static native int decoderRead(long decoder, ByteBuffer pcm);
    public static native void decoderClose(long decoder);

    // Camera: size receives width and height; cameraFrame copies one frame of 32-bit pixels
    // (B, G, R, X), top row first: 1 copied, 0 no frame, -1 error
    public static native long cameraOpen(int[] size);
    public static native int cameraFrame(long camera, ByteBuffer buffer);
    public static native void cameraClose(long camera);

    // Microphone: mono float at 48000 Hz until the monotonic time `until` (µs) or the array is
    // full; start[0] receives the time of the first sample; -1 on failure
    public static native int micRecord(long until, float[] samples, long[] start);

    // Playback devices, default first: names[i] and info[4i..4i+3] = number, channels, kind,
    // default (1/0); returns the number of devices
    public static native int outputs(String[] names, int[] info);

    // Data protection for the current user; null on failure
    public static native byte[] protect(byte[] data, boolean protect);

    // Keeps the machine and display awake; returns the previous execution state
    public static native int stayAwake(boolean on);
}
