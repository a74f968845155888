package com.dorovivar.demo;

import com.dorovivar.app.audio.NativeEngine;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** Tracks for the demo sets: made by the demo itself, or decoded from files as the application does. */
final class Tracks {
    private Tracks() {}

    /** A track handle (owned by the caller) with its beat grid and length. */
    record Track(long handle, String name, double bpm, double firstBeatMs, double durationMs) {}

    /** Reads FILE[@BPM[@FIRST_BEAT_MS]] slice by slice into a new track. */
    static Track decode(String spec) {
        String[] parts = spec.split("@");
        double bpm = parts.length > 1 ? Double.parseDouble(parts[1]) : 120;
        double firstBeat = parts.length > 2 ? Double.parseDouble(parts[2]) : 0;
        if (parts.length < 2) System.out.println(parts[0] + ": no tempo given, assuming 120 BPM (give FILE@BPM)");
        long[] info = new long[3];
        long file = NativeEngine.fileOpen(parts[0], info);
        if (file == 0) throw new IllegalArgumentException("cannot read " + parts[0]);
        // An estimated length may be short: leave room.
        long frames = info[2] == 1 ? info[1] : info[1] + info[1] / 20 + info[0];
        long track = NativeEngine.newTrack(frames, (int) info[0], bpm, firstBeat);
        long decoded = 0;
        long got;
        do {
            got = NativeEngine.fileDecode(file, track, 1 << 16);  // slice by slice, as the application does
            decoded += Math.max(got, 0);
        } while (got > 0);
        NativeEngine.finish(track);
        NativeEngine.fileClose(file);
        System.out.printf("%s: %.1f BPM, %d Hz%n", parts[0], bpm, info[0]);
        return new Track(track, parts[0], bpm, firstBeat, decoded * 1000.0 / info[0]);
    }

    /** A loop-based track of the given length: kick, hats, a bassline and stabs in the given key. */
    static Track synthesize(String name, int rate, double bpm, int rootNote, boolean claps, double seconds) {
        int frames = (int) (rate * seconds);
        double beat = 60.0 / bpm;
        double root = 440 * Math.pow(2, (rootNote - 69) / 12.0);
        int[] bassline = {0, 0, 12, 0, 7, 0, 10, 12};
        int[] stab = {0, 3, 7};
        long noise = 0x2545F4914F6CDD1DL;
        ByteBuffer pcm = ByteBuffer.allocateDirect(frames * 4).order(ByteOrder.LITTLE_ENDIAN);
        double bassPhase = 0;
        for (int i = 0; i < frames; ++i) {
            double t = (double) i / rate;
            double inBeat = (t % beat) / beat;
            int beatIndex = (int) (t / beat);
            double kickTime = inBeat * beat;
            double kick = Math.sin(2 * Math.PI * (50 * kickTime + 60 * (1 - Math.exp(-kickTime * 30)) / 30))
                    * Math.exp(-kickTime * 9);
            noise ^= noise << 13;
            noise ^= noise >>> 7;
            noise ^= noise << 17;
            double white = (noise >>> 11) * 0x1.0p-53 * 2 - 1;
            double offbeat = ((inBeat + 0.5) % 1) * beat;
            double hat = white * Math.exp(-offbeat * 60) * 0.25;
            double clap = claps && beatIndex % 2 == 1 ? white * Math.exp(-kickTime * 25) * 0.3 : 0;
            int eighth = (int) (t / (beat / 2)) % bassline.length;
            double bassHz = root / 2 * Math.pow(2, bassline[eighth] / 12.0);
            bassPhase += bassHz / rate;
            double bass = (2 * (bassPhase % 1) - 1) * 0.25 * Math.exp(-((t % (beat / 2)) / (beat / 2)) * 2);
            double stabs = 0;
            if (beatIndex % 4 == 2 || claps && beatIndex % 8 == 5) {
                for (int note : stab) stabs += Math.sin(2 * Math.PI * root * 2 * Math.pow(2, note / 12.0) * t);
                stabs *= 0.08 * Math.exp(-kickTime * 6);
            }
            double fade = Math.min(1, Math.min(t / 0.01, (frames - i) / (rate * 0.5)));
            double x = (0.55 * kick + hat + clap + bass + stabs) * fade;
            short s = (short) Math.max(-32767, Math.min(32767, Math.round(x * 0.8 * 32767)));
            pcm.putShort(s).putShort(s);
        }
        pcm.flip();
        long track = NativeEngine.newTrack(frames, rate, bpm, 0);
        NativeEngine.append(track, pcm, frames);
        NativeEngine.finish(track);
        return new Track(track, name, bpm, 0, frames * 1000.0 / rate);
    }
}
