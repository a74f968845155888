package com.dorovivar.demo;

import com.dorovivar.app.audio.NativeEngine;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * A set the automix plays by itself, with this class in the application's part: every 25 ms it
 * packs the engine's deck status and its own control values into the automix's input, steps
 * the automix, turns the actions into engine controls, commands and loads, and loads the next
 * track of its list when asked. It prints what the automix announces.
 */
final class AutoSet {
    // Control types of the mix export, and command codes.
    private static final int CROSSFADER = 0;
    private static final int FADER = 1;
    private static final int HIGH = 2;
    private static final int MID = 3;
    private static final int LOW = 4;
    private static final int FILTER = 5;
    private static final int TEMPO = 6;
    private static final int SYNC = 7;
    private static final int KEY = 12;
    private static final int STEM_VOLUME = 15;
    private static final int FX_ON = 17;
    private static final int FX_BEATS = 18;
    private static final int FX_AMOUNT = 19;
    private static final int BEAT_FX_ON = 23;
    private static final int PLAY = 1;
    private static final int SEEK = 7;
    private static final int BEAT_LOOP = 9;
    private static final int BEAT_FX = 14;
    // The automix's control ids (deck d's blocks start at 16(d+1), 48+4d, 64+8d and 256(d+1)).
    private static final int AUTO_CROSSFADER = 1;
    private static final int AUTO_FX_UNIT = 0x900;
    private static final int AUTO_FX_TYPE = 0x911;
    private static final int AUTO_FX_CHANNEL = 0x914;
    private static final double[] LOOP_PAD_BEATS = {1, 2, 4, 8, 12, 16, 24, 32};
    private static final double[] SHORT_LOOP_PAD_BEATS = {1.0 / 64, 1.0 / 32, 1.0 / 16, 1.0 / 8, 0.25, 0.5, 1, 2};
    private static final float TEMPO_RANGE = 0.08f;
    private static final String[] STATES = {"off", "starting", "live", "planned", "mixing", "paused"};

    /** The application's side of a deck: the track it shows and the controls it has set. */
    private static final class AppDeck {
        Tracks.Track track;
        long id;
        Tracks.Track incoming;  // loaded, not yet installed by the engine
        boolean playing;
        boolean synced;
        float fader = 0.8f;
        final float[] eq = new float[3];  // high, mid, low
        float filter;
        float tempo;  // the engine's tempo control: rate 1 + tempo
        int keyShift;
        final float[] stemVolume = {1, 1, 1, 1, 1, 1, 1, 1};
        final float[] echo = {0, 1, 0.5f};  // the engine's channel effect on, beats, amount
        final double[] status = new double[23];
    }

    private final long engine;
    private final long outputs;
    private final long automix = NativeEngine.automixCreate();
    private final AppDeck[] decks = {new AppDeck(), new AppDeck()};
    private final List<Tracks.Track> queue = new ArrayList<>();
    private final List<Long> owned = new ArrayList<>();
    private float crossfader;  // the engine's default
    private int fxOn;
    private int fxType;
    private int fxChannels = 0b1111;
    private boolean out;  // the list is done and the automix asked for more
    private int transitions;
    private int lastState = -1;
    private String lastText = "";
    private int lastQuarter = -1;

    AutoSet(long engine, long outputs) {
        this.engine = engine;
        this.outputs = outputs;
    }

    void run(List<String> files, boolean quick) throws InterruptedException {
        try {
            if (files.isEmpty()) {
                makeTracks(quick);
            } else {
                for (String f : files) queue.add(Tracks.decode(f));
            }
            for (Tracks.Track t : queue) owned.add(t.handle());
            play();
        } finally {
            NativeEngine.automixDestroy(automix);
            for (long t : owned) NativeEngine.release(t);
        }
    }

    /**
     * Three tracks at different tempos and keys. Their lengths place the plain transitions on
     * phrases well clear of where the automix plans them (a phrase that began less than half a
     * beat ago would still be taken, and start late): the short set mixes 16 beats from beat 16
     * of the first track and from beat 32 of the second, the full set 32 beats from beat 32 and
     * 64 from beat 64. Half a beat more keeps the last phrase whole when the length is rounded
     * to whole frames.
     */
    private void makeTracks(boolean quick) {
        double[] bpm = {128, 132, 126};
        double[] beats = quick ? new double[] {44, 52, 44} : new double[] {96, 136, 96};
        int[] root = {57, 62, 55};
        for (int i = 0; i < 3; i++) {
            queue.add(Tracks.synthesize("demo track " + (i + 1), i == 1 ? 44100 : 48000, bpm[i], root[i], i % 2 == 1,
                    (beats[i] + 0.5) * 60 / bpm[i]));
        }
        System.out.printf("Three demo tracks at %.0f, %.0f and %.0f BPM%n", bpm[0], bpm[1], bpm[2]);
    }

    private void play() throws InterruptedException {
        load(0, queue.remove(0));
        while (decks[0].incoming != null) {
            Thread.sleep(5);
            readDecks();
        }
        NativeEngine.automixEnable(automix, true);
        System.out.println("Automix on: deck 1 starts, the next tracks come when it asks for them");
        double[] input = new double[82];
        double[] actions = new double[5 * 64];
        double[] status = new double[6];
        byte[] text = new byte[48];
        double outroUntil = -1;
        while (true) {
            readDecks();
            pack(input);
            int n = Math.min(NativeEngine.automixStep(automix, input, actions), actions.length / 5);
            for (int i = 0; i < n; i++) apply(actions, 5 * i);
            NativeEngine.automixStatus(automix, status, text);
            announce(status, text);
            if ((int) status[0] == 0) break;  // stopped itself: nothing left to play
            if (out && outroUntil < 0) {
                int live = (int) status[1];
                outroUntil = live >= 0 ? beat(live) + 4 : 0;
                System.out.println("The list is done: four more beats, then the set fades out");
            }
            if (outroUntil >= 0 && (int) status[1] >= 0 && beat((int) status[1]) >= outroUntil) break;
            Thread.sleep(25);
        }
        NativeEngine.setGain(outputs, 0, 2);
        Thread.sleep(2200);
        System.out.println("Transitions played: " + transitions);
    }

    private void announce(double[] status, byte[] text) {
        int state = (int) status[0];
        int length = 0;
        while (length < text.length && text[length] != 0) length++;
        String shown = new String(text, 0, length, StandardCharsets.UTF_8);
        if (state != lastState || !shown.equals(lastText)) {
            String decks = status[1] >= 0 ? " (deck " + ((int) status[1] + 1) + (status[2] >= 0 ? " to deck " + ((int) status[2] + 1) : "") + ")" : "";
            String extra = state == 3 ? String.format(", starts in %.1f beats", status[3]) : "";
            if (state == 4 && lastState != 4) transitions++;
            String which = state == 4 ? "Transition " + transitions + ": " : "Automix ";
            System.out.printf("%s%s%s%s%s%n", which, STATES[state], decks, shown.isEmpty() ? "" : ": " + shown, extra);
            lastQuarter = -1;
        }
        if (state == 4) {
            int quarter = (int) (status[4] * 4);
            if (quarter != lastQuarter && quarter > 0) {
                System.out.printf("Transition %d: %d%%%n", transitions, quarter * 25);
            }
            lastQuarter = quarter;
        }
        lastState = state;
        lastText = shown;
    }

    private void load(int deck, Tracks.Track t) {
        AppDeck k = decks[deck];
        NativeEngine.load(engine, deck, t.handle());
        k.incoming = t;
        k.playing = false;
        System.out.printf("Deck %d: %s loaded%n", deck + 1, t.name());
    }

    private void readDecks() {
        for (int d = 0; d < 2; d++) {
            AppDeck k = decks[d];
            NativeEngine.deckStatus(engine, d, k.status);
            if (k.status[3] == 1) k.playing = false;  // the track ended
            if (k.incoming != null && k.status[14] == 1) {
                k.track = k.incoming;
                k.id = NativeEngine.trackId(k.track.handle());
                k.incoming = null;
            }
        }
    }

    private double beat(int deck) {
        AppDeck k = decks[deck];
        return k.track == null ? 0 : (k.status[0] - k.track.firstBeatMs()) * k.track.bpm() / 60000;
    }

    /** The automix's input: 31 numbers per deck, then the mixer. */
    private void pack(double[] in) {
        for (int d = 0; d < 2; d++) {
            AppDeck k = decks[d];
            int b = 31 * d;
            in[b] = k.id;
            in[b + 1] = k.track == null ? 0 : k.track.bpm();
            in[b + 2] = k.track == null ? 0 : k.track.firstBeatMs();
            in[b + 3] = k.track == null ? 0 : k.track.durationMs();
            in[b + 4] = k.status[0];
            in[b + 5] = k.playing ? 1 : 0;
            in[b + 6] = k.synced ? 1 : 0;
            in[b + 7] = 0;
            // A synced deck's tempo fader shows the tempo it follows.
            double rate = k.synced && k.status[4] >= 0 ? k.status[4] : 1 + k.tempo;
            in[b + 8] = (rate - 1) / TEMPO_RANGE;
            in[b + 9] = k.fader;
            in[b + 10] = k.eq[0];
            in[b + 11] = k.eq[1];
            in[b + 12] = k.eq[2];
            in[b + 13] = k.filter;
            in[b + 14] = 0;
            in[b + 15] = 0;
            in[b + 16] = k.keyShift;
            in[b + 17] = TEMPO_RANGE;
            for (int s = 0; s < 8; s++) in[b + 18 + s] = k.stemVolume[s];
            for (int e = 0; e < 3; e++) in[b + 26 + e] = k.echo[e];
            in[b + 29] = k.status[15] * 64;
            in[b + 30] = k.status[15] > 0 ? k.status[16] : -1;
        }
        in[62] = crossfader;
        in[63] = 1;
        in[64] = fxOn;
        in[65] = 1;
        in[66] = fxType;
        in[67] = fxChannels;
        for (int u = 0; u < 12; u++) in[68 + u] = fxChannels;
        in[80] = 0;
        in[81] = 0;
    }

    /** The application's mapping of the automix's controls onto the engine's. */
    private void apply(double[] a, int at) {
        int kind = (int) a[at];
        int deck = (int) a[at + 1];
        int id = (int) a[at + 2];
        float v = (float) a[at + 3];
        if (kind == 2) {
            if (decks[deck].incoming != null) return;  // a track is on its way there already
            if (queue.isEmpty()) {
                System.out.println("The automix asks for the next track on deck " + (deck + 1) + ": none left");
                out = true;
            } else {
                System.out.println("The automix asks for the next track on deck " + (deck + 1));
                load(deck, queue.remove(0));
            }
            return;
        }
        if (kind != 1) return;
        if (id == AUTO_CROSSFADER) {
            crossfader = v;
            NativeEngine.mix(engine, CROSSFADER, 0, v);
            return;
        }
        for (int d = 0; d < 2; d++) {
            AppDeck k = decks[d];
            int strip = id - 16 * (d + 1);
            int echo = id - (48 + 4 * d);
            int stem = id - (64 + 8 * d);
            int button = id - 256 * (d + 1);
            if (strip >= 0 && strip < 5) {
                int[] types = {FADER, HIGH, MID, LOW, FILTER};
                if (strip == 0) k.fader = v;
                if (strip >= 1 && strip <= 3) k.eq[strip - 1] = v;
                if (strip == 4) k.filter = v;
                NativeEngine.mix(engine, types[strip], d, v);
            } else if (echo >= 0 && echo < 3) {
                int[] types = {FX_ON, FX_BEATS, FX_AMOUNT};
                k.echo[echo] = v;
                NativeEngine.mix(engine, types[echo], d, v);
            } else if (stem >= 0 && stem < 8) {
                k.stemVolume[stem] = v;
                NativeEngine.mix(engine, STEM_VOLUME, 8 * d + stem, v);
            } else if (button >= 0 && button < 256) {
                pressOrSet(d, button, v);
            } else {
                continue;
            }
            return;
        }
        if (id >= AUTO_FX_UNIT && id < AUTO_FX_UNIT + 12) {
            // Effect units are switched by value: held while on.
            int unit = id - AUTO_FX_UNIT;
            fxOn = v >= 0.5f ? fxOn | 1 << unit : fxOn & ~(1 << unit);
            NativeEngine.command(engine, 0, BEAT_FX, unit, v >= 0.5f ? 1 : 0);
        } else if (id == AUTO_FX_TYPE) {
            fxType = (int) v;
        } else if (id >= AUTO_FX_CHANNEL && id < AUTO_FX_CHANNEL + 4) {
            int channel = id - AUTO_FX_CHANNEL;
            fxChannels = v >= 0.5f ? fxChannels | 1 << channel : fxChannels & ~(1 << channel);
            NativeEngine.mix(engine, BEAT_FX_ON, channel, v);
        }
    }

    private void pressOrSet(int d, int button, float v) {
        AppDeck k = decks[d];
        switch (button) {
            case 1 -> {  // play: a press toggles
                if (v == 1) {
                    k.playing = !k.playing;
                    NativeEngine.commandAt(engine, d, PLAY, 0, k.playing ? 1 : 0, System.nanoTime() / 1000);
                }
            }
            case 5 -> {
                k.tempo = v * TEMPO_RANGE;
                NativeEngine.mix(engine, TEMPO, d, k.tempo);
            }
            case 6 -> {  // sync: a press toggles, and letting go keeps the tempo followed
                if (v == 1) {
                    if (k.synced && k.status[4] >= 0) {
                        k.tempo = (float) (k.status[4] - 1);
                        NativeEngine.mix(engine, TEMPO, d, k.tempo);
                    }
                    k.synced = !k.synced;
                    NativeEngine.mix(engine, SYNC, d, k.synced ? 1 : 0);
                }
            }
            case 7 -> {  // seek to a fraction of the track the automix sees
                if (k.track != null) NativeEngine.command(engine, d, SEEK, 0, (float) (v * k.track.durationMs()));
            }
            case 9 -> {
                k.keyShift = Math.round(v);
                NativeEngine.mix(engine, KEY, d, v);
            }
            default -> {
                double beats = button >= 32 && button < 40 ? LOOP_PAD_BEATS[button - 32]
                        : button >= 56 && button < 64 ? SHORT_LOOP_PAD_BEATS[button - 56] : 0;
                if (beats > 0 && v == 1) NativeEngine.command(engine, d, BEAT_LOOP, (int) Math.round(64 * beats), 1);
            }
        }
    }
}
