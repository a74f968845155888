package com.dorovivar.app.transport;

import java.util.HexFormat;

/** Loads the library under test and the fake's control library once per JVM. */
final class Ble {
    private Ble() {}

    private static Recorder recorder;

    /** The library, initialised with the recorder as its listener. */
    static synchronized Recorder start() {
        if (recorder == null) {
            System.load(System.getProperty("solvane.ble.lib"));
            System.load(System.getProperty("solvane.ble.fake"));
            recorder = new Recorder();
            WinBle.init(recorder);
        }
        return recorder;
    }

    static String hex(byte[] bytes) {
        return HexFormat.of().formatHex(bytes);
    }

    static byte[] bytes(String hex) {
        return HexFormat.of().parseHex(hex);
    }
}
