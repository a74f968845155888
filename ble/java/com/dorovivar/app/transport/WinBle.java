package com.dorovivar.app.transport;

/**
 * The Bluetooth LE library's exports. Everything that happens on the radio is reported through the
 * listener given to {@link #init}: its method {@code void event(int kind, long a, long b, String text,
 * byte[] data)} is called on the library's own thread (or on the thread that calls {@link #disconnect}),
 * possibly concurrently. Stopping a host, scan or link waits for an event of the same id that is being
 * delivered at that moment, so nothing arrives for it afterwards: do not stop one while holding a lock
 * that the listener takes.
 */
public final class WinBle {
    private WinBle() {}

    /** First call only: the listener for every event; radio state follows (kind 1). */
    public static native void init(Object listener);

    /** 0 no Bluetooth LE, 1 client only, 3 client and host. Blocks until the system answers. */
    public static native int probe();

    /** Publishes the service and advertises it with {@code serviceData}; replaces a host of the same id. */
    public static native void hostStart(long id, byte[] serviceData);

    /** Notifies {@code data} to one subscribed client; false if the host or the client is not there. */
    public static native boolean hostNotify(long id, String client, byte[] data);

    public static native void hostStop(long id);

    public static native void scanStart(long id);

    public static native void scanStop(long id);

    /** {@code address}: bits 0-47 the device address, bit 56 set for a random address. */
    public static native void connect(long id, long address);

    /** Writes without response; false if the link is unknown, not ready or closed. */
    public static native boolean write(long id, byte[] data);

    public static native void disconnect(long id);
}
