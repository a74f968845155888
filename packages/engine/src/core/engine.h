#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/command_queue.h"
#include "core/deck_status.h"
#include "core/fx_lines.h"
#include "core/inputs.h"
#include "core/state.h"
#include "core/render_buffers.h"
#include "core/strip.h"
#include "stretch/shifter.h"

namespace solvane {

class Track;

// The mixing engine. JVM threads call command, load, setMix, status and collect at any
// time; one audio thread asks inputsChanged, calls applyInputs, renders and publishes.
// Neither side ever waits for the other.
class alignas(64) Engine {
 public:
  static constexpr int kRetireSlots = 16;
  // Stands in a deck's incoming slot for "unload".
  static inline Track* const kUnload = reinterpret_cast<Track*>(uintptr_t{1});

  explicit Engine(int rate);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // JVM threads.
  void command(int deck, int code, int arg, float value, long long at);
  void load(int deck, Track* track);
  void setMix(int type, int index, float value);
  solvane_deck_status status(int deck);
  void collect();
  float atomicControl(int id) const;
  // Commands dropped because the queue was full.
  long long droppedCommands() const { return dropped_.load(std::memory_order_relaxed); }
  // The control values of the block being heard (retries while the audio thread writes).
  Inputs heardInputs() const;
  // The outputs report how long rendered audio takes to be heard.
  void setOutputLatency(double micros) { outputLatency_.store(micros, std::memory_order_relaxed); }

  // Audio thread; none of these blocks, allocates or frees.
  bool inputsChanged() const;
  void applyInputs(double now);
  void publish(const State& heard);
  // Hands a track the audio thread lets go of to the JVM side; false when all slots are taken.
  bool retire(Track* track);

  State& state() { return state_; }
  const State& state() const { return state_; }
  int rate() const { return rate_; }

  // Beat grid and tempo sync, from the working state (audio thread).
  int lead(int d) const;
  int pickLead(int d) const;
  bool follows(int d) const { return lead(d) >= 0; }
  bool leadsTo(int a, int b) const;
  double ownRate(int d) const;
  double syncRate(int d) const;
  double tempoRate(int d) const;
  double baseRate(int d) const;
  double beatsPerOther(int d) const;
  double syncPeriod(int d) const;
  double beatError(int d) const;
  double beatSpan(int d) const;
  double onSameBeat(int d, double from, double to) const;
  bool keepsBeat(int d) const;
  void alignBeats(int d);
  void updateBend(int frames);
  double beats(int d, double x) const;
  double beatPhase(int d, double x) const;

  // Rendering (audio thread). Renders `frames` into main (and cue when not null), interleaved
  // stereo; returns the fade gain. canRender tells whether tracks still being decoded are
  // far enough ahead.
  double renderFrames(float* main, float* cue, int frames);
  bool canRender(int frames) const;
  bool shortOf(int deck, int frames, bool moving) const;
  const float* levels() const { return levels_; }

  // Channel strip of one piece: adds the deck's (or copy's) signal into its channel output,
  // echo send and cue buffers; slots are a deck's ten input slots.
  void runStrip(Strip& strip, const float* in, int frames, int deck, const float* slots, float* cue, float* send,
                float* out, bool silent);
  void updateFilter(Strip& strip, float value);

  // Effects. Presses come from command 14 (beat effects) and the channel-effect controls.
  void beatFxPress(int kind, bool pressed);
  void channelFxPress(int deck, int kind, bool on);
  // `frame` indexes the frame of the piece being rendered at which the unit starts.
  void startBeatFx(int kind, int frame);
  // Routes the channel outputs (and channel cues) through the units into main (and cue).
  void runBeatFx(float* main, float* cue, int frames);
  double fxBeat(int kind) const;
  void runEcho(Echo& echo, float* line, const float* in, int frames, double delay, float inputOn, float amount,
               bool toCue, float* main, float* cue);
  void runCopyEcho(Copy& c, int copy, int frames, float* main, float* cue);
  double echoBeat(int deck) const;
  double echoLength(float beats, double beat) const;
  // One frame of the reverb, added to out.
  void runReverb(FxBus& bus, float* line, float gain, const float* in, float* out, float damping, float highPass);

  // Loops, in track frames.
  bool beatLoop(Voice& v, Track* track, int n);
  int manualLen(const Voice& v, const Track* track) const;
  void rememberLoop(Voice& v) const;
  void moveLoopEdge(Voice& v, double frames);
  void wrapLoop(Voice& v) const;

  // The hand on the platter, in press-clock microseconds and track frames.
  void handReset(Voice& v, double position) const;
  double handClock(long long at) const;
  void handTouch(Voice& v, long long at);
  void handAdd(Voice& v, long long at, double frames);
  void handShift(Voice& v, double frames) const;
  void handPush(Voice& v, HandPoint point) const;
  double handAt(Voice& v, double time) const;
  // One rendered frame of a deck with a hand on it: updates the deck's speed (and may lift
  // the hand when a release completes). `frame` counts frames from the start of the piece.
  void handFrame(int d, int frame, double targetSpeed);

 private:
  // White-box access for the tests of single rendering steps.
  friend struct EngineTestAccess;

  void takeCommands();
  void takeControls();
  void settle();
  void apply(const Cmd& cmd);
  void applyPlay(int d, float value, double delay);
  void applyCue(int d, float value);
  bool applyHotCue(int d, int slot, float value, long long at, double delay, double& target);
  void applySetHotCue(int d, int slot, float value);
  void applyJog(int d, int arg, float value, long long at);
  void applyTouch(int d, float value, long long at);
  void applyBeatLoop(int d, int n, long long at);
  void applyLoopIn(int d, float value);
  void applyLoopOut(int d, float value);
  void applyReloop(int d, float value);
  void commonTail(const Cmd& cmd, double oldPosition, bool wasMoving, bool hotCueJump, double target);
  void alignFollowersOf(int d);
  bool takeIncoming(int deck);
  void install(int deck, Track* track, Track*& previous);
  bool retireSlotFree() const;
  void followChannelFx();
  void setupReverb();
  void releaseUnit(FxUnit& u) const;
  uint8_t beatFxMask(bool fromMirror) const;
  void takeEchoSettings(Copy& c, int partner);
  // The effect signal e of an active unit for its input x, in one pass.
  void effectSignal(int kind, int pass, FxBus& bus, double beat, const float x[2], float e[2]);

  double trackRate(int d) const;
  bool hasGrid(int d) const;
  bool followsMovingLeader(int d) const;
  double pressDelay(long long at) const;
  double distanceSincePress(int d, long long at) const;
  double lastFrame(int d) const;
  bool finishedAtEnd(int d, double x) const;

  void renderSpan(float* main, float* cue, int frames);
  void renderPiece(float* main, float* cue, int frames);
  // The four decks' strips of one piece (runStrip for each), two decks in one pass where their
  // filters are alike.
  void runDeckStrips(int frames);
  double awayFromCrossfader(int deck) const;
  void renderDeck(int deck, float* out, int frames);
  int plainRun(const Voice& v, int frames, double target, double pitch, double r, bool stemsMoving) const;
  void startPendingLoop(Voice& v);
  // Borrowed stems.
  void borrow(int deck, int stem);
  void giveBack(int deck, int stem);
  void putOnBeats(Copy& c);
  void renderCopy(Copy& c, float* out, int frames);
  void followHost(Copy& c);
  void dropEnded();
  bool copyDue() const;
  void stopStream(Voice& v) const;

  float levels_[kDecks + 2] = {};
  double levelSums_[kDecks] = {};  // squares of each deck's strip output over the span
  int rate_;
  PublishedDeck decks_[kDecks];
  State state_;
  std::atomic<float> mirror_[kControls];

  std::atomic<int64_t> publishedClock_{0};
  std::atomic<bool> publishedPaused_{false};
  std::atomic<uint32_t> publishedSequence_{0};
  std::atomic<uint32_t> publishedInputs_[sizeof(Inputs) / 4] = {};
  std::atomic<uint32_t> changedWords_[(kControls + 31) / 32] = {};

  CommandQueue queue_;
  std::mutex loads_;  // JVM threads only
  std::atomic<long long> dropped_{0};
  std::atomic<Track*> retired_[kRetireSlots] = {};
  bool blocked_ = false;

  // Rendering scratch, allocated once: the audio thread never allocates.
  std::unique_ptr<RenderBuffers> buffers_;
  Shifter shifter_;
  FxLines fxLines_;
  Biquad echoLow_;   // the feedback filters of every echo
  Biquad echoHigh_;
  int reverbDelays_[12] = {};  // frames: feedback lines 0-7, all-passes 8-11

  std::atomic<double> outputLatency_{0};
  // Press clock: when the boundary being rendered is heard, less 40 ms (audio thread).
  double pressBase_ = 0;
  bool hasPressBase_ = false;
  long long framesSinceApply_ = 0;
};

}  // namespace solvane
