package com.dorovivar.app.transport;

import static com.dorovivar.app.transport.Recorder.is;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The radio's state, the capability probe and the listener, against the fake BlueZ's adapter. */
class RadioTest {
    static final int RADIO = 1;
    static final int SCAN_FAILED = 21;

    private static Recorder recorder;

    @BeforeAll
    static void library() throws InterruptedException {
        recorder = Ble.start();
        assertEquals(2, recorder.await(0, is(RADIO, 0), "the radio's state at init").b());
    }

    @AfterEach
    void restore() {
        FakeBluez.call("SetPowered", "on");
        FakeBluez.call("SetRoles", "central", "peripheral");
    }

    @Test
    void turningTheRadioOffAndOnIsReported() throws InterruptedException {
        int mark = recorder.mark();
        FakeBluez.call("SetPowered", "off");
        FakeBluez.call("SetPowered", "on");
        List<Recorder.Event> states = recorder.awaitCount(mark, 2, is(RADIO, 0), "radio states");
        assertEquals(List.of(1L, 2L), states.stream().map(Recorder.Event::b).toList());
    }

    @Test
    void theProbeSaysWhatTheAdapterCanDo() {
        assertEquals(3, WinBle.probe());
        FakeBluez.call("SetRoles", "central");
        assertEquals(1, WinBle.probe());
    }

    @Test
    void initAgainKeepsTheFirstListener() throws InterruptedException {
        Recorder second = new Recorder();
        WinBle.init(second);
        int mark = recorder.mark();
        FakeBluez.call("SetPowered", "off");
        recorder.await(mark, is(RADIO, 0), "the radio going off");
        assertEquals(0, second.mark());
    }

    @Test
    void aScanFailsWhenTheRadioIsOffOrGoesOff() throws InterruptedException {
        int mark = recorder.mark();
        ClientTest.startScan(71);
        FakeBluez.call("Advertise", "30:00:00:00:00:01", "public", "uuid");
        recorder.await(mark, is(20, 71), "a sighting");
        FakeBluez.call("SetPowered", "off");
        assertEquals("Scan failed (1)", recorder.await(mark, is(SCAN_FAILED, 71), "the scan failing").text());
        WinBle.scanStop(71);

        WinBle.scanStart(72);
        assertEquals("Scan failed (1)", recorder.await(mark, is(SCAN_FAILED, 72), "the scan failing").text());
        WinBle.scanStop(72);
    }
}
