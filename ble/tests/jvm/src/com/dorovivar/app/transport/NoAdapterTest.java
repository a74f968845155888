package com.dorovivar.app.transport;

import static com.dorovivar.app.transport.Recorder.is;
import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * A machine without Bluetooth: run once with a BlueZ that has no adapter, and once without a system
 * bus at all (the properties solvane.ble.scan.failure and solvane.ble.connect.failure give the reasons
 * that differ between the two).
 */
class NoAdapterTest {
    private static Recorder recorder;

    @BeforeAll
    static void library() throws InterruptedException {
        recorder = Ble.start();
        assertEquals(0, recorder.await(0, is(1, 0), "the radio's state at init").b());
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "hostStart, 10, Can't advertise on this PC",
        "scanStart, 21, solvane.ble.scan.failure",
        "connect, 34, solvane.ble.connect.failure",
    })
    void everythingFailsWithItsReason(String call, int kind, String reason) throws InterruptedException {
        int mark = recorder.mark();
        switch (call) {
            case "hostStart" -> WinBle.hostStart(7, new byte[] {1});
            case "scanStart" -> WinBle.scanStart(7);
            default -> WinBle.connect(7, 0x112233445566L);
        }
        String expected = reason.startsWith("solvane.") ? System.getProperty(reason) : reason;
        assertEquals(expected, recorder.await(mark, is(kind, 7), call + " failing").text());
        assertEquals(0, WinBle.probe());
    }
}
