package com.dorovivar.app.audio;

import java.nio.file.Path;

/** Test-only read-back of a track's decoded samples, from the probe library built beside the tests. */
final class TrackProbe {
    private TrackProbe() {}

    private static boolean loaded;

    /** Loads the probe, which the build puts in tests/decode beside the engine library's src/jni. */
    static synchronized void load() {
        if (!loaded) {
            Path engineLibrary = Path.of(System.getProperty("solvane.lib")).toAbsolutePath();
            Path probe = engineLibrary.getParent().resolve("../../tests/decode/libsolvane_track_probe.so").normalize();
            System.load(probe.toString());
            loaded = true;
        }
    }

    /** Copies the track's filled samples (interleaved stereo) into out, as far as they fit; returns the filled frames. */
    static native long samples(long track, short[] out);
}
