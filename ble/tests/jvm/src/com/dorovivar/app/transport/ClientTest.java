package com.dorovivar.app.transport;

import static com.dorovivar.app.transport.Recorder.is;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The client role against the fake BlueZ: finding hosts, connecting, notifications, writes and closing. */
class ClientTest {
    static final int SEEN = 20;
    static final int CONNECTED = 30;
    static final int PDU_CHANGED = 31;
    static final int NOTIFICATION = 32;
    static final int WRITE_DONE = 33;
    static final int CLOSED = 34;
    static final long RANDOM = 1L << 56;
    static final long REMOTE_MTU = 247;

    private static Recorder recorder;
    private static long nextId = 1000;
    private static int nextAddress = 1;
    private long scan;
    private long link;
    private String address;

    @BeforeAll
    static void library() {
        recorder = Ble.start();
    }

    @BeforeEach
    void fresh() {
        scan = nextId++;
        link = nextId++;
        address = addressText(nextAddress++);
    }

    @AfterEach
    void stop() {
        WinBle.scanStop(scan);
        WinBle.disconnect(link);
        FakeBluez.call("SetConnectDelay", "0");
    }

    static String addressText(int n) {
        return String.format("20:00:00:00:%02X:%02X", n >> 8, n & 0xff);
    }

    static long addressValue(String text) {
        return Long.parseLong(text.replace(":", ""), 16);
    }

    /** Starts scan `id` and waits until discovery runs (as discovery does, it reports what comes after). */
    static void startScan(long id) throws InterruptedException {
        int started = Integer.parseInt(FakeBluez.call("DiscoveryStarts").split(" ")[0]);
        WinBle.scanStart(id);
        HostTest.awaitFake((started + 1) + " DuplicateData=true Transport=le", "DiscoveryStarts");
    }

    private Recorder.Event awaitSeen(int mark, long expectedAddress) throws InterruptedException {
        return recorder.await(mark, is(SEEN, scan).and(e -> e.b() == expectedAddress), "host " + expectedAddress);
    }

    /** Scans until the host at `address` is seen. */
    private void scanFor(String host) throws InterruptedException {
        int mark = recorder.mark();
        startScan(scan);
        FakeBluez.call("Advertise", host, "public", "uuid", "name=Deck", "data=aa55");
        awaitSeen(mark, addressValue(host));
    }

    /** Connects to `address`; returns the connected event. */
    private Recorder.Event connect(long to) throws InterruptedException {
        int mark = recorder.mark();
        WinBle.connect(link, to);
        return recorder.await(mark, e -> e.a() == link && (e.kind() == CONNECTED || e.kind() == CLOSED), "connect");
    }

    @Test
    void aHostIsReportedWithItsAddressNameAndServiceData() throws InterruptedException {
        int mark = recorder.mark();
        startScan(scan);
        FakeBluez.call("Advertise", address, "public", "uuid", "name=Deck Déjà", "data=0102ff");
        Recorder.Event seen = awaitSeen(mark, addressValue(address));
        assertEquals("Deck Déjà", seen.text());
        assertArrayEquals(Ble.bytes("0102ff"), seen.data());
    }

    @Test
    void theNameMayComeInTheScanResponseAndIsRemembered() throws InterruptedException {
        int mark = recorder.mark();
        startScan(scan);
        FakeBluez.call("Advertise", address, "public", "uuid", "data=07");
        Recorder.Event first = awaitSeen(mark, addressValue(address));
        assertNull(first.text());
        assertArrayEquals(new byte[] {7}, first.data());
        mark = recorder.mark();
        FakeBluez.call("Advertise", address, "public", "name=Deck B");
        Recorder.Event second = awaitSeen(mark, addressValue(address));
        assertEquals("Deck B", second.text());
        assertArrayEquals(new byte[] {7}, second.data(), "the payload is repeated from memory");
    }

    @Test
    void devicesThatNeverShowTheServiceAreNotReported() throws InterruptedException {
        int mark = recorder.mark();
        startScan(scan);
        FakeBluez.call("Advertise", address, "public", "other-uuid", "name=Phone");
        FakeBluez.call("Odd", address);
        String host = addressText(nextAddress++);
        FakeBluez.call("Advertise", host, "public", "uuid");
        Recorder.Event seen = awaitSeen(mark, addressValue(host));
        assertNull(seen.text());
        assertNull(seen.data());
        assertEquals(List.of(seen), recorder.since(mark, is(SEEN, scan)));
    }

    @Test
    void theMemoryOfAddressesIsBounded() throws InterruptedException {
        int mark = recorder.mark();
        startScan(scan);
        FakeBluez.call("Advertise", address, "public", "uuid");
        awaitSeen(mark, addressValue(address));
        // 256 more addresses fill the memory to 257.
        FakeBluez.call("AdvertiseMany", "256", "C1");
        recorder.awaitCount(mark, 257, is(SEEN, scan), "sightings");

        mark = recorder.mark();
        FakeBluez.call("Advertise", address, "public", "name=Again");
        String marker = addressText(nextAddress++);
        FakeBluez.call("Advertise", marker, "public", "uuid");
        awaitSeen(mark, addressValue(marker));
        assertEquals(List.of(), recorder.since(mark, is(SEEN, scan).and(e -> e.b() == addressValue(address))),
                "forgotten: a name alone does not make it a host");

        mark = recorder.mark();
        FakeBluez.call("Advertise", address, "public", "uuid");
        assertEquals("Again", awaitSeen(mark, addressValue(address)).text());
    }

    @Test
    void aRandomAddressHasBit56AndConnectsAsRandom() throws InterruptedException {
        int mark = recorder.mark();
        startScan(scan);
        FakeBluez.call("Advertise", address, "random", "uuid");
        Recorder.Event seen = awaitSeen(mark, addressValue(address) | RANDOM);
        assertEquals(CONNECTED, connect(seen.b()).kind());
        assertEquals(CLOSED, connect(addressValue(address)).kind(), "the public address is another device");
    }

    @Test
    void connectsSubscribesNotifiesAndWrites() throws InterruptedException {
        scanFor(address);
        Recorder.Event connected = connect(addressValue(address));
        assertEquals(CONNECTED, connected.kind());
        assertEquals(REMOTE_MTU, connected.b());

        int mark = recorder.mark();
        FakeBluez.call("Notify", address, "abcd");
        assertArrayEquals(Ble.bytes("abcd"), recorder.await(mark, is(NOTIFICATION, link), "notification").data());

        mark = recorder.mark();
        assertTrue(WinBle.write(link, Ble.bytes("0102")));
        assertTrue(WinBle.write(link, new byte[0]));
        recorder.awaitCount(mark, 2, is(WRITE_DONE, link), "writes done");
        assertEquals("0102\n", FakeBluez.call("Written", address));

        mark = recorder.mark();
        FakeBluez.call("SetMtu", address, "300");
        assertEquals(300, recorder.await(mark, is(PDU_CHANGED, link), "PDU change").b());
    }

    @Test
    void aPeerThatGoesAwayClosesTheLink() throws InterruptedException {
        scanFor(address);
        assertEquals(CONNECTED, connect(addressValue(address)).kind());
        int mark = recorder.mark();
        FakeBluez.call("Drop", address);
        assertEquals("Disconnected", recorder.await(mark, is(CLOSED, link), "closed").text());
        assertFalse(WinBle.write(link, new byte[] {1}));
        WinBle.disconnect(link);
        assertEquals(1, recorder.since(mark, is(CLOSED, link)).size());
    }

    @Test
    void disconnectClosesOnceAndNothingFollows() throws InterruptedException {
        scanFor(address);
        assertEquals(CONNECTED, connect(addressValue(address)).kind());
        int mark = recorder.mark();
        WinBle.disconnect(link);
        // Reported before disconnect returns, on the calling thread.
        assertEquals(List.of("Stopped"), recorder.since(mark, is(CLOSED, link)).stream().map(Recorder.Event::text).toList());
        assertFalse(WinBle.write(link, new byte[] {1}));
        HostTest.awaitFake("false", "Connected", address);

        String other = addressText(nextAddress++);
        FakeBluez.call("Advertise", other, "public", "uuid");
        WinBle.connect(link + 5000, addressValue(other));
        recorder.await(mark, is(CONNECTED, link + 5000), "the other link");
        WinBle.disconnect(link + 5000);
        assertEquals(1, recorder.since(mark, e -> e.a() == link).size());
    }

    @Test
    void disconnectWhileConnectingEndsWithOneStoppedAndNoConnection() throws InterruptedException {
        FakeBluez.call("Advertise", address, "public", "uuid");
        FakeBluez.call("SetConnectDelay", "300");
        int mark = recorder.mark();
        WinBle.connect(link, addressValue(address));
        WinBle.disconnect(link);

        // A second connection made after it completes after it.
        String other = addressText(nextAddress++);
        FakeBluez.call("Advertise", other, "public", "uuid");
        WinBle.connect(link + 5000, addressValue(other));
        recorder.await(mark, is(CONNECTED, link + 5000), "the other link");
        WinBle.disconnect(link + 5000);
        List<Recorder.Event> events = recorder.since(mark, e -> e.a() == link);
        assertEquals(1, events.size(), events.toString());
        assertEquals("Stopped", events.get(0).text());
    }

    @ParameterizedTest(name = "{0} {1} {2}: \"{3}\"")
    @CsvSource({
        "SetLayout, noservice, '', Not a Solvane host",
        "SetLayout, notx, '', Not a Solvane host",
        "FailNext, StartNotify, org.bluez.Error.Failed, Couldn't connect",
        "FailNext, Connect, org.bluez.Error.Failed, Couldn't connect (4)",
        "FailNext, Connect, org.bluez.Error.NotReady, Couldn't connect (1)",
    })
    void linksThatCannotOpenCloseWithTheirReason(String method, String arg, String error, String reason)
            throws InterruptedException {
        FakeBluez.call("Advertise", address, "public", "uuid");
        FakeBluez.call(method, method.equals("SetLayout") ? new String[] {address, arg} : new String[] {arg, error});
        Recorder.Event closed = connect(addressValue(address));
        assertEquals(CLOSED, closed.kind());
        assertEquals(reason, closed.text());
    }

    @Test
    void anAddressNobodyHasHeardCannotBeConnected() throws InterruptedException {
        Recorder.Event closed = connect(addressValue("2F:00:00:00:00:00"));
        assertEquals(CLOSED, closed.kind());
        assertEquals("Couldn't connect", closed.text());
    }

    @Test
    void unknownIdsAreIgnored() {
        int mark = recorder.mark();
        assertFalse(WinBle.write(link, new byte[] {1}));
        assertFalse(WinBle.write(link, null));
        WinBle.disconnect(link);
        WinBle.scanStop(scan);
        WinBle.hostStop(link);
        assertEquals(List.of(), recorder.since(mark, e -> e.a() == link || e.a() == scan));
    }

    @Test
    void nothingIsReportedForAStoppedScan() throws InterruptedException {
        scanFor(address);
        WinBle.scanStop(scan);
        int mark = recorder.mark();
        FakeBluez.call("Advertise", address, "public", "uuid");
        long other = scan + 5000;
        startScan(other);
        String marker = addressText(nextAddress++);
        FakeBluez.call("Advertise", marker, "public", "uuid");
        recorder.await(mark, is(SEEN, other).and(e -> e.b() == addressValue(marker)), "the other scan's sighting");
        WinBle.scanStop(other);
        assertEquals(List.of(), recorder.since(mark, e -> e.a() == scan));
    }
}
