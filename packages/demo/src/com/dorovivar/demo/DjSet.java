package com.dorovivar.demo;

import com.dorovivar.app.audio.NativeEngine;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A short DJ set driven through the engine library's JNI exports, the way the application
 * drives it: two tracks on decks 1 and 2, deck 2 synced to deck 1 and started on a phrase,
 * then a beat-aligned transition on the crossfader with a bass swap on the equalisers. With
 * --automix the automix plays a set of three or more tracks by itself (see AutoSet).
 *
 * <p>Usage: DjSet [--automix] [--short] [--wav FILE] [TRACK[@BPM[@FIRST_BEAT_MS]]...]
 * Two tracks, or with --automix three or more; without tracks it makes its own. It plays on
 * the default output; when no sound server can be reached it renders the same set into a WAV
 * file and says where.
 */
public final class DjSet {
    // Control types of the mix export and the play command.
    private static final int CROSSFADER = 0;
    private static final int FADER = 1;
    private static final int LOW = 4;
    private static final int SYNC = 7;
    private static final int PLAY = 1;

    private final long engine;
    private final long outputs;
    private final List<Long> tracks = new ArrayList<>();

    private DjSet(long engine) {
        this.engine = engine;
        this.outputs = NativeEngine.outputs(engine);
        // One stereo output on the default device, playing the main mix.
        NativeEngine.configure(outputs, new int[] {1, 0, 2, 1, 0, 0, 0});
        NativeEngine.maintain(outputs);
    }

    public static void main(String[] args) throws Exception {
        System.load(System.getProperty("solvane.lib"));
        boolean quick = false;
        boolean automix = false;
        Path wav = Path.of("solvane-set.wav").toAbsolutePath();
        List<String> files = new ArrayList<>();
        for (int i = 0; i < args.length; ++i) {
            switch (args[i]) {
                case "--short" -> quick = true;
                case "--automix" -> automix = true;
                case "--wav" -> wav = Path.of(args[++i]).toAbsolutePath();
                default -> files.add(args[i]);
            }
        }
        if (!files.isEmpty() && (automix ? files.size() < 3 : files.size() != 2)) {
            System.err.println("usage: demo [--short] [--wav FILE] [TRACK[@BPM[@FIRST_BEAT_MS]] TRACK[@BPM[@FIRST_BEAT_MS]]]");
            System.err.println("       demo --automix [--short] [--wav FILE] [TRACK[@BPM[@FIRST_BEAT_MS]]... (three or more)]");
            System.exit(2);
        }

        DjSet set = new DjSet(NativeEngine.create());
        if (set.playing()) {
            System.out.println("Playing on the default output.");
        } else {
            NativeEngine.destroy(set.engine);
            long recording = NativeEngine.createRecording(wav.toString());
            if (recording == 0) {
                System.err.println("No sound server, and " + wav + " cannot be written.");
                System.exit(1);
            }
            set = new DjSet(recording);
            System.out.println("No sound server reachable: rendering the set into " + wav);
        }
        try {
            if (automix) {
                new AutoSet(set.engine, set.outputs).run(files, quick);
                set.report();
            } else {
                set.run(files, quick);
            }
        } finally {
            set.close();
        }
        if (!set.playedLive) System.out.println("Done: the set is in " + wav);
    }

    private boolean playedLive;

    /** Whether some output runs within a second, with maintain called as the application does. */
    private boolean playing() throws InterruptedException {
        double[] status = new double[7 * 17];
        for (int attempt = 0; attempt < 5; ++attempt) {
            int n = NativeEngine.status(outputs, status);
            for (int i = 0; i < Math.min(n, 17); ++i) {
                if (status[7 * i + 2] == 1) {
                    playedLive = true;
                    return true;
                }
            }
            Thread.sleep(200);
            NativeEngine.maintain(outputs);
        }
        return false;
    }

    private void run(List<String> files, boolean quick) throws Exception {
        Deck a;
        Deck b;
        if (files.isEmpty()) {
            a = new Deck(0, Tracks.synthesize("demo track", 44100, 124, 57, false, 48));
            b = new Deck(1, Tracks.synthesize("demo track", 48000, 127, 62, true, 48));
            System.out.println("Deck 1: demo track at 124 BPM (44.1 kHz); deck 2: demo track at 127 BPM");
        } else {
            a = load(0, files.get(0));
            b = load(1, files.get(1));
        }
        int intro = quick ? 2 : 8;
        int mix = quick ? 2 : 8;
        int outro = quick ? 1 : 4;

        mix(CROSSFADER, 0, -1);
        mix(FADER, 0, 1);
        mix(FADER, 1, 1);
        mix(LOW, 1, -1);  // deck 2 comes in without its bass
        mix(SYNC, 1, 1);  // deck 2 follows deck 1's tempo and beats
        NativeEngine.commandAt(engine, 0, PLAY, 0, 1, nowMicros());
        System.out.println("Deck 1 plays; deck 2 synced, bass cut, waiting for bar " + (intro + 1));

        a.waitForBeat(4 * intro);
        NativeEngine.commandAt(engine, 1, PLAY, 0, 1, nowMicros());
        System.out.println("Bar " + (intro + 1) + ": deck 2 starts on the phrase; crossfader moves over " + mix + " bars");

        double mixBeats = 4.0 * mix;
        double startBeat = a.beat();
        boolean swapped = false;
        while (true) {
            double progress = (a.beat() - startBeat) / mixBeats;
            if (progress >= 1) break;
            mix(CROSSFADER, 0, (float) Math.max(-1, Math.min(1, 2 * progress - 1)));
            if (!swapped && progress >= 0.5) {
                // On the downbeat half way through: swap the basslines.
                a.waitForBeat(Math.ceil(a.beat() / 4) * 4);
                mix(LOW, 0, -1);
                mix(LOW, 1, 0);
                swapped = true;
                System.out.println("Bass swap on the downbeat");
            }
            Thread.sleep(20);
        }
        mix(CROSSFADER, 0, 1);
        NativeEngine.commandAt(engine, 0, PLAY, 0, 0, nowMicros());
        System.out.println("Deck 1 stops; deck 2 (" + String.format("%.1f", b.tempo()) + " BPM now) plays out");
        b.waitForBeat(b.beat() + 4 * outro);
        NativeEngine.setGain(outputs, 0, 2);
        Thread.sleep(2200);
        report();
    }

    private void report() {
        double[] status = new double[7 * 17];
        int n = NativeEngine.status(outputs, status);
        for (int i = 0; i < Math.min(n, 17); ++i) {
            System.out.printf("Output %s: %s, latency %.1f ms%n", status[7 * i] < 0 ? "fallback" : "" + (int) status[7 * i],
                    status[7 * i + 2] == 1 ? "running" : "stopped", status[7 * i + 4]);
        }
    }

    private void close() {
        NativeEngine.destroy(engine);
        for (long t : tracks) NativeEngine.release(t);
    }

    private void mix(int type, int index, float value) {
        NativeEngine.mix(engine, type, index, value);
    }

    private static long nowMicros() {
        return System.nanoTime() / 1000;  // the monotonic clock the engine uses
    }

    /** A deck of the set: its track's grid and where it is now. */
    private final class Deck {
        final int number;
        final double bpm;
        final double firstBeatMs;
        private final double[] status = new double[23];

        Deck(int number, Tracks.Track track) {
            this.number = number;
            this.bpm = track.bpm();
            this.firstBeatMs = track.firstBeatMs();
            tracks.add(track.handle());
            NativeEngine.load(engine, number, track.handle());
        }

        /** Beats played so far, from the deck's heard position. */
        double beat() {
            NativeEngine.deckStatus(engine, number, status);
            return (status[0] - firstBeatMs) * bpm / 60000;
        }

        double tempo() {
            NativeEngine.deckStatus(engine, number, status);
            return bpm * status[1];
        }

        void waitForBeat(double target) throws InterruptedException {
            while (beat() < target) Thread.sleep(2);
        }
    }

    private Deck load(int number, String spec) {
        Tracks.Track t = Tracks.decode(spec);
        System.out.printf("Deck %d: %s%n", number + 1, t.name());
        return new Deck(number, t);
    }
}
