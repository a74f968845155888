package com.dorovivar.app.audio;

import static org.junit.jupiter.api.Assertions.assertNotEquals;

import java.nio.file.Path;

/** Engines the tests play through the exports. */
final class Engines {
    private Engines() {}

    /** An engine playing in real time on a virtual device into a WAV file, its main mix on the device's first endpoint. */
    static long recording(Path wav) {
        long engine = NativeEngine.createRecording(wav.toString());
        assertNotEquals(0, engine);
        long outputs = NativeEngine.outputs(engine);
        NativeEngine.configure(outputs, new int[] {1, 0, 2, 1, 0, 0, 0});
        NativeEngine.maintain(outputs);
        return engine;
    }
}
