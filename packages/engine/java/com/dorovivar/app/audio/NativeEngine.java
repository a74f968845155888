package com.dorovivar.app.audio;

import java.nio.ByteBuffer;

/** The engine library's exports, as the application declares them. */
public final class NativeEngine {
    private NativeEngine() {}

    // Engine and tracks
    public static native long create();
    public static native void destroy(long engine);
    public static native long newTrack(long frames, int rate, double bpm, double firstBeatMs);
    public static native void setGrid(long track, double bpm, double firstBeatMs);
    public static native long append(long track, ByteBuffer pcm, int frames);
    public static native void finish(long track);
    public static native void retain(long track);
    public static native void release(long track);
    public static native boolean expectStems(long track, int mask);
    public static native long stemOf(long track, int index);
    public static native boolean attachStem(long track, int index, long stem);
    public static native long trackId(long track);
    public static native void load(long engine, int deck, long track);
    public static native void command(long engine, int deck, int code, int arg, float value);
    public static native void commandAt(long engine, int deck, int code, int arg, float value, long at);
    public static native void mix(long engine, int type, int index, float value);
    public static native void deckStatus(long engine, int deck, double[] out);

    // Controls
    public static native int controls();
    public static native void controlOf(int control, int[] out);

    // Files: info receives rate, frame count and exact (1) or estimated (0)
    public static native long fileOpen(String path, long[] info);
    public static native long fileDecode(long file, long track, long frames);
    public static native void fileClose(long file);

    // Outputs: status fills 7 doubles per output (device, resolved device, running, master,
    // latency ms, lag ms, peak lag ms); timeline gives frame, time in µs and rate
    public static native long outputs(long engine);
    public static native void configure(long outputs, int[] layout);
    public static native void maintain(long outputs);
    public static native int status(long outputs, double[] out);
    public static native void setDelay(long outputs, double micros);
    public static native double delay(long outputs);
    public static native void setGain(long outputs, float gain, double seconds);
    public static native int chirp(long outputs, int device, int channel, long frame, int seed);
    public static native int levels(long outputs, byte[] out);
    public static native int timeline(long outputs, double[] out);
    public static native boolean started(long outputs);
    public static native long liveBlock(long outputs);
    // An engine that plays on a virtual device into a WAV file, for machines without sound
    public static native long createRecording(String wavPath);

    // Streaming: readBlock packs a rendered block into data (961 bytes) and gives the time it is
    // heard in whole µs and its generation in info, returning the packed length (0: not
    // available); a receiver plays the blocks pushed into it
    public static native long createReceiver();
    public static native void destroyReceiver(long receiver);
    public static native long blocksReady(long outputs);
    public static native long takeRewound(long outputs);
    public static native int readBlock(long outputs, int bus, long block, byte[] data, long[] info);
    public static native int pushBlock(long outputs, int bus, long block, int generation, double time, byte[] data,
                                       int size);
    public static native void setStreaming(long outputs, boolean on);

    // Carry: wantCarry asks for the engine's state at its next unplayed block, takeCarry gives it
    // as a blob once the master has played a callback (null before); a held engine plays silence
    // until startFrom continues it from a blob (the frame it plays first, -1 when refused)
    public static native void wantCarry(long outputs);
    public static native byte[] takeCarry(long outputs);
    public static native void hold(long outputs);
    public static native long startFrom(long outputs, byte[] blob, double shift, long frame, double time, double rate,
                                        double lead);

    // Control log: the control values heard now, and whether the user took a control over from
    // the tape playing
    public static native boolean heardControls(long engine, float[] values);
    public static native boolean tapeTaken(long engine, int control);

    // Tape replay on two live decks: the tape id (0 when refused); stop; the status of an id
    // (0 none, 1 waiting for the anchor, 2 playing, 3 past its end) with the heard replay's
    // elapsed frames in elapsed[0]
    public static native int playTape(long engine, long tape, int fromDeck, int toDeck);
    public static native int stopTape(long engine);
    public static native int tapeStatus(long engine, int id, long[] elapsed);

    // Tapes, kept as four arrays of doubles: the 37-value info, the start snapshot, the
    // operations and the loads; levels fills two curves of length / 2 points
    public static native long tapeCreate(double[] info, double[] start, double[] ops, double[] loads);
    public static native void tapeDestroy(long tape);
    public static native void tapeInfo(long tape, double[] info);
    public static native double[] tapeStart(long tape);
    public static native double[] tapeOps(long tape);
    public static native double[] tapeLoads(long tape);
    public static native boolean tapeLevels(long tape, float[] out);

    // Tape recorder: cuts the user's transitions (and manual recordings) out of the engine's log;
    // step it every few hundred ms on one thread; take gives a tape handle or 0
    public static native long tapeRecorderCreate(long engine);
    public static native void tapeRecorderDestroy(long recorder);
    public static native void tapeRecorderStep(long recorder, boolean suppress);
    public static native void tapeRecorderRecord(long recorder, boolean on);
    public static native boolean tapeRecorderRecording(long recorder);
    public static native long tapeRecorderTake(long recorder);

    // Automix: step takes the 82-double snapshot of both decks and the mixer and fills 5 doubles
    // per action (kind, deck, id, value, settled), returning how many there were; status fills
    // state, from, to, beats until, progress, options generation and the UTF-8 status text;
    // options fills per option 4 doubles (technique, length, wait, chosen), a 32-byte name and
    // a 128-byte stem preview
    public static native long automixCreate();
    public static native void automixDestroy(long automix);
    public static native void automixEnable(long automix, boolean on);
    public static native boolean automixMixNow(long automix);
    public static native int automixStep(long automix, double[] input, double[] actions);
    public static native int automixOff(long automix, double[] actions);
    public static native void automixStatus(long automix, double[] out, byte[] text);
    public static native int automixOptions(long automix, double[] info, byte[] names, byte[] stems);
    public static native void automixPick(long automix, int technique);
    public static native void automixSetMap(long automix, int deck, int track, double bpm, double firstBeatMs,
            int beatsPerBar, int count, float[] c0, float[] c1, float[] c2, float[] c3, float[] c4, byte[] kinds,
            byte[] marks, byte[] stems);
    public static native void automixClearMap(long automix, int deck);
    public static native boolean automixSetTape(long automix, int fromTrack, int toTrack, double[] tape, boolean use);
}
