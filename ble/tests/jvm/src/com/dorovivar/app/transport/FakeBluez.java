package com.dorovivar.app.transport;

/** The fake BlueZ the tests run against (see tests/fake/fake_bluez.py for its control methods). */
final class FakeBluez {
    private FakeBluez() {}

    /** Calls a control method of the fake; throws IllegalStateException with the D-Bus error. */
    static native String call(String method, String... args);
}
