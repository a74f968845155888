package com.dorovivar.app.transport;

import static org.junit.jupiter.api.Assertions.fail;

import java.util.ArrayList;
import java.util.HexFormat;
import java.util.List;
import java.util.function.Predicate;

/** The library's listener in the tests: records every event and lets a test wait for one. */
final class Recorder {
    private static final long WAIT_MS = 15_000;

    record Event(int kind, long a, long b, String text, byte[] data) {
        @Override
        public String toString() {
            return "event(" + kind + ", " + a + ", " + b + ", " + text + ", "
                    + (data == null ? "null" : HexFormat.of().formatHex(data)) + ")";
        }
    }

    private final List<Event> events = new ArrayList<>();

    /** Called by the library, on its own threads. */
    public synchronized void event(int kind, long a, long b, String text, byte[] data) {
        events.add(new Event(kind, a, b, text, data));
        notifyAll();
    }

    /** Where the next event will go: waits and checks start from such a mark. */
    synchronized int mark() {
        return events.size();
    }

    /** The events since `from` that match. */
    synchronized List<Event> since(int from, Predicate<Event> match) {
        return events.subList(from, events.size()).stream().filter(match).toList();
    }

    /** Waits for the first event since `from` that matches; fails the test after 15 s. */
    synchronized Event await(int from, Predicate<Event> match, String what) throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MS;
        for (int next = from; ; ) {
            for (; next < events.size(); next++) {
                if (match.test(events.get(next))) {
                    return events.get(next);
                }
            }
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) {
                fail("no " + what + " within " + WAIT_MS + " ms; got " + events.subList(from, events.size()));
            }
            wait(left);
        }
    }

    /** Waits for `count` matching events since `from`. */
    synchronized List<Event> awaitCount(int from, int count, Predicate<Event> match, String what)
            throws InterruptedException {
        long deadline = System.currentTimeMillis() + WAIT_MS;
        while (since(from, match).size() < count) {
            long left = deadline - System.currentTimeMillis();
            if (left <= 0) {
                fail(count + " " + what + " expected within " + WAIT_MS + " ms; got " + since(from, match));
            }
            wait(left);
        }
        return since(from, match);
    }

    static Predicate<Event> is(int kind, long a) {
        return e -> e.kind() == kind && e.a() == a;
    }
}
