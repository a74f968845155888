package com.dorovivar.app.audio;

/** Loads the library under test once per JVM. */
final class Library {
    private Library() {}

    private static boolean loaded;

    static synchronized void load() {
        if (!loaded) {
            System.load(System.getProperty("solvane.lib"));
            loaded = true;
        }
    }
}
