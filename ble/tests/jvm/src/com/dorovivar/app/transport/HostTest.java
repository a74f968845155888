package com.dorovivar.app.transport;

import static com.dorovivar.app.transport.Recorder.is;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The host role against the fake BlueZ: what is published, clients subscribing, writing and leaving. */
class HostTest {
    static final String SERVICE = "3c9b2d40-0d1c-4f6b-9b52-6a1f0c7e5d10";
    static final String RX = "3c9b2d41-0d1c-4f6b-9b52-6a1f0c7e5d10";
    static final String TX = "3c9b2d42-0d1c-4f6b-9b52-6a1f0c7e5d10";
    static final int FAILED = 10;
    static final int ADVERTISING = 11;
    static final int SUBSCRIPTION = 12;
    static final int WRITTEN = 13;
    static final int NOTIFIED = 14;

    private static Recorder recorder;
    private static long nextId = 100;
    private long host;

    @BeforeAll
    static void library() {
        recorder = Ble.start();
    }

    @BeforeEach
    void newHostId() {
        host = nextId++;
    }

    @AfterEach
    void stopHost() {
        WinBle.hostStop(host);
        FakeBluez.call("SetRoles", "central", "peripheral");
        FakeBluez.call("SetAdvertisingRoom", "10000");
    }

    /** Starts the host and waits until it advertises; returns b of that event. */
    private long startAdvertising(byte[] serviceData) throws InterruptedException {
        int mark = recorder.mark();
        WinBle.hostStart(host, serviceData);
        return recorder.await(mark, is(ADVERTISING, host), "advertising").b();
    }

    /** A client subscribes; returns its device id as the host reports it. */
    private String subscribe(String address) throws InterruptedException {
        int mark = recorder.mark();
        String device = FakeBluez.call("Subscribe", address).split(" ")[0];
        Recorder.Event event = recorder.await(mark, is(SUBSCRIPTION, host), "subscription");
        assertEquals(1, event.b());
        assertEquals(device, event.text());
        return device;
    }

    /** Waits until the fake answers `method` with `expected`: what the library tells it travels on its own. */
    static void awaitFake(String expected, String method, String... args) throws InterruptedException {
        long deadline = System.currentTimeMillis() + 15_000;
        String got;
        while (!(got = FakeBluez.call(method, args)).equals(expected)) {
            if (System.currentTimeMillis() > deadline) {
                assertEquals(expected, got, method);
            }
            Thread.sleep(20);
        }
    }

    @Test
    void publishesTheServiceWithItsTwoCharacteristicsAndAdvertisesTheServiceData() throws InterruptedException {
        assertEquals(1, startAdvertising(Ble.bytes("0a0b0c")));
        List<String> expected = Stream.of(
                "org.bluez.GattCharacteristic1 Flags=notify NotifyAcquired=false Service=" + SERVICE + " UUID=" + TX,
                "org.bluez.GattCharacteristic1 Flags=write-without-response Service=" + SERVICE + " UUID=" + RX,
                "org.bluez.GattService1 Primary=true UUID=" + SERVICE).sorted().toList();
        assertEquals(expected, List.of(FakeBluez.call("Application").split("\n")));
        String advertisement = FakeBluez.call("Advertisement");
        assertTrue(advertisement.contains("ServiceData=" + SERVICE + ":0a0b0c"), advertisement);
        assertTrue(advertisement.contains("Type=peripheral"), advertisement);
        assertTrue(advertisement.contains("Discoverable=true"), advertisement);
        assertEquals("application=1 advertisement=1", FakeBluez.call("Registered"));
    }

    @Test
    void aServiceDataThatDoesNotFitIsLeftOutAndSaidSo() throws InterruptedException {
        FakeBluez.call("SetAdvertisingRoom", "4");
        assertEquals(0, startAdvertising(Ble.bytes("0102030405")));
        String advertisement = FakeBluez.call("Advertisement");
        assertTrue(advertisement.contains("ServiceUUIDs=" + SERVICE), advertisement);
        assertTrue(advertisement.contains("ServiceData= "), advertisement);
    }

    @Test
    void aClientSubscribesWritesAndLeaves() throws InterruptedException {
        startAdvertising(new byte[] {1});
        int mark = recorder.mark();
        String device = subscribe("10:00:00:00:00:01");
        assertEquals("", FakeBluez.call("Write", "10:00:00:00:00:01", "c0ffee"));
        recorder.await(mark, is(WRITTEN, host), "write");
        FakeBluez.call("Unsubscribe", "10:00:00:00:00:01");
        recorder.await(mark, is(SUBSCRIPTION, host).and(e -> e.b() == 0), "unsubscription");

        List<Recorder.Event> events = recorder.since(mark, e -> e.a() == host);
        assertEquals(List.of(SUBSCRIPTION, WRITTEN, SUBSCRIPTION), events.stream().map(Recorder.Event::kind).toList());
        assertEquals(List.of(1L, 0L, 0L), events.stream().map(Recorder.Event::b).toList());
        events.forEach(e -> assertEquals(device, e.text()));
        assertArrayEquals(Ble.bytes("c0ffee"), events.get(1).data());
    }

    @Test
    void twoClientsSubscribeAndOneVanishes() throws InterruptedException {
        startAdvertising(new byte[] {2});
        int mark = recorder.mark();
        String first = subscribe("10:00:00:00:00:02");
        String second = subscribe("10:00:00:00:00:03");
        FakeBluez.call("Vanish", "10:00:00:00:00:02");
        Recorder.Event left = recorder.await(mark, is(SUBSCRIPTION, host).and(e -> e.b() == 0), "a client leaving");
        assertEquals(first, left.text());
        assertTrue(WinBle.hostNotify(host, second, new byte[] {9}));
        recorder.await(mark, is(NOTIFIED, host), "notified");
        assertEquals(3, recorder.since(mark, is(SUBSCRIPTION, host)).size());
        assertFalse(WinBle.hostNotify(host, first, new byte[] {9}), "the vanished client is no subscriber");
    }

    @Test
    void notifiesOneClientThenAll() throws InterruptedException {
        startAdvertising(new byte[] {3});
        String first = subscribe("10:00:00:00:00:04");
        String second = subscribe("10:00:00:00:00:05");

        int mark = recorder.mark();
        assertTrue(WinBle.hostNotify(host, first, Ble.bytes("0102")));
        assertEquals(first, recorder.await(mark, is(NOTIFIED, host), "notified").text());
        assertEquals("0102", FakeBluez.call("Received", "10:00:00:00:00:04"));
        assertEquals("", FakeBluez.call("Received", "10:00:00:00:00:05"));

        mark = recorder.mark();
        for (String client : List.of(first, second)) {
            assertTrue(WinBle.hostNotify(host, client, Ble.bytes("aabb")));
        }
        List<Recorder.Event> done = recorder.awaitCount(mark, 2, is(NOTIFIED, host), "notifications done");
        assertEquals(List.of(first, second), done.stream().map(Recorder.Event::text).toList());
        assertEquals("aabb", FakeBluez.call("Received", "10:00:00:00:00:04"));
        assertEquals("aabb", FakeBluez.call("Received", "10:00:00:00:00:05"));
    }

    @Test
    void notifyingSomeoneWhoIsNotSubscribedReturnsFalseAndReportsNothing() throws InterruptedException {
        startAdvertising(new byte[] {4});
        String client = subscribe("10:00:00:00:00:06");
        int mark = recorder.mark();
        assertFalse(WinBle.hostNotify(host, "/org/bluez/hci0/dev_10_00_00_00_00_07", new byte[] {1}));
        assertFalse(WinBle.hostNotify(host + 1000, client, new byte[] {1}), "unknown host id");
        assertFalse(WinBle.hostNotify(host, client, null));
        // Every notification that was accepted is answered, the empty one too (it has nothing to carry).
        assertTrue(WinBle.hostNotify(host, client, new byte[0]));
        recorder.await(mark, is(NOTIFIED, host), "notified");
        assertEquals(1, recorder.since(mark, e -> e.a() == host || e.a() == host + 1000).size());
        assertEquals("", FakeBluez.call("Received", "10:00:00:00:00:06"));
    }

    @ParameterizedTest(name = "{0} bytes at offset {1}, {2}: reported {3}")
    @CsvSource({"3, 0, command, true", "0, 0, command, true", "600, 0, command, true", "2, 0, request, true",
        "4, 5, request, false"})
    void writesOfAnyLengthAreReportedOnceUnlessPartOfALongWrite(int length, int offset, String type, boolean reported)
            throws InterruptedException {
        startAdvertising(new byte[] {5});
        String client = subscribe("10:00:00:00:00:08");
        byte[] value = new byte[length];
        for (int i = 0; i < length; i++) {
            value[i] = (byte) (i * 7 + 1);
        }
        int mark = recorder.mark();
        assertEquals("", FakeBluez.call("Write", "10:00:00:00:00:08", Ble.hex(value), "" + offset, type));
        // A plain write after it marks the point by which the first would have been reported.
        FakeBluez.call("Write", "10:00:00:00:00:08", "ff");
        recorder.await(mark, is(WRITTEN, host).and(e -> Ble.hex(e.data()).equals("ff")), "the marker write");
        List<Recorder.Event> writes = recorder.since(mark, is(WRITTEN, host));
        assertEquals(reported ? 2 : 1, writes.size());
        if (reported) {
            assertArrayEquals(value, writes.get(0).data());
            assertEquals(client, writes.get(0).text());
        }
    }

    @Test
    void stopUnregistersBothAndNothingIsReportedAfterIt() throws InterruptedException {
        startAdvertising(new byte[] {6});
        String client = subscribe("10:00:00:00:00:09");
        int sent = recorder.mark();
        assertTrue(WinBle.hostNotify(host, client, new byte[] {1, 2}));
        recorder.await(sent, is(NOTIFIED, host), "notified");
        assertEquals("0102", FakeBluez.call("Received", "10:00:00:00:00:09"));
        WinBle.hostStop(host);
        int stopped = recorder.mark();
        assertFalse(WinBle.hostNotify(host, client, new byte[] {3}));
        awaitFake("application=0 advertisement=0", "Registered");

        // Another host's traffic shows that everything before it has been processed.
        long other = host + 5000;
        int mark = recorder.mark();
        WinBle.hostStart(other, new byte[] {7});
        recorder.await(mark, is(ADVERTISING, other), "the other host advertising");
        FakeBluez.call("Subscribe", "10:00:00:00:00:09");
        FakeBluez.call("Write", "10:00:00:00:00:09", "77");
        recorder.await(mark, is(WRITTEN, other), "the other host's write");
        WinBle.hostStop(other);
        assertEquals(List.of(), recorder.since(stopped, e -> e.a() == host));
    }

    @ParameterizedTest(name = "{0} {1} {2}: \"{3}\"")
    @CsvSource({
        "SetRoles, central, '', Can't advertise on this PC",
        "FailNext, RegisterApplication, org.bluez.Error.Failed, Couldn't start Bluetooth (4)",
        "FailNext, RegisterApplication, org.bluez.Error.NotReady, Couldn't start Bluetooth (1)",
        "FailNext, RegisterAdvertisement, org.bluez.Error.NotPermitted, Couldn't advertise (5)",
    })
    void failuresToStartAreReportedWithTheirReason(String method, String arg0, String arg1, String reason)
            throws InterruptedException {
        FakeBluez.call(method, arg1.isEmpty() ? new String[] {arg0} : new String[] {arg0, arg1});
        int mark = recorder.mark();
        WinBle.hostStart(host, new byte[] {8});
        Recorder.Event failed = recorder.await(mark, is(FAILED, host), "a failure");
        assertEquals(reason, failed.text());
        assertEquals(0, failed.b());
        assertNull(failed.data());
        assertEquals(List.of(), recorder.since(mark, is(ADVERTISING, host)));
    }

    @Test
    void advertisingDroppedByTheSystemIsAFailure() throws InterruptedException {
        startAdvertising(new byte[] {9});
        int mark = recorder.mark();
        FakeBluez.call("ReleaseAdvertisement");
        assertEquals("Couldn't advertise (1)", recorder.await(mark, is(FAILED, host), "a failure").text());
    }

    @Test
    void aHostStartedAgainUnderItsIdReplacesTheFirst() throws InterruptedException {
        startAdvertising(new byte[] {10});
        startAdvertising(new byte[] {11});
        String advertisement = FakeBluez.call("Advertisement");
        assertTrue(advertisement.contains(":0b"), advertisement);
        WinBle.hostStop(host);
        awaitFake("application=0 advertisement=0", "Registered");
    }
}
