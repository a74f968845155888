#pragma once

#include <memory>

#include "core/beat_fx.h"
#include "core/echoes.h"
#include "core/handover.h"
#include "core/inputs_applied.h"
#include "core/press_clock.h"
#include "core/render_buffers.h"
#include "core/state.h"
#include "stretch/shifter.h"
#include "tape/control_log.h"
#include "tape/logged.h"

namespace solvane {

class Track;
struct TapeScript;

// The engine's audio side. At a block boundary it takes what the JVM threads handed over
// (commands, loads, control values) into the working state; it renders pieces through the
// signal path (decks, strips, copies, beat effects, echoes, master); and it publishes what is
// heard. Only the audio thread holds one (Engine::mixer takes an AudioThread): nothing here
// blocks, allocates or frees, and every buffer is allocated by the constructor.
class Mixer {
 public:
  Mixer(int rate, Handover& shared, ControlLog& log);
  // On the JVM thread that destroys the engine: drops the references the state holds.
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  // Whether anything waits that would change future audio.
  bool inputsChanged() const;
  // Takes what waits into the state, for the boundary heard at `now` (monotonic µs).
  void applyInputs(double now);
  // Renders `frames` into main (and cue when not null), interleaved stereo; returns the fade gain.
  double renderFrames(float* main, float* cue, int frames);
  // Whether every deck whose track is still being decoded can render `frames` more frames.
  bool canRender(int frames) const;
  bool shortOf(int deck, int frames, bool moving) const;
  // Publishes the state of the block about to be heard.
  void publish(const State& heard);
  // Hands a track the audio thread lets go of to the JVM side; false when all slots are taken.
  bool retire(Track* track) { return shared_.retired.retire(track); }

  // The control log, while it is on: one record, as given.
  void log(const Logged& record);
  // Tape replay re-logs the operations it runs while `relog` (a live replay with the log on):
  // each batch of operations first gets a replay clock record, then the operations at the
  // present frame.
  void relogReplay(bool relog);
  void replayBatchDone() { clockLogged_ = false; }
  void logRan(Logged record);
  // A keyframe of the state now, marked as a tape start or not.
  void keyframe(bool tapeStart);
  // Marks a control as the user's while a tape plays: replay leaves it alone.
  void takeNow(int id);

  // Continues from a state another engine carried over (mixer_carry.cpp), on a JVM thread
  // while nothing renders: keeps this engine's deck tracks, borrows the copies' stems again
  // (`borrowed`: the slots that held one), moves the clock times by `shift` µs, writes the
  // echo tails and installs and publishes the state. `next` must have passed carriedStateValid.
  void takeOver(State& next, const bool (&borrowed)[kDecks], double shift, const EchoTail (&tails)[Echoes::kLines]);
  const Echoes& echoes() const { return echoes_; }

  State& state() { return state_; }
  const State& state() const { return state_; }
  int rate() const { return rate_; }
  // Deck levels after trim, then main left and right, over the last rendered span.
  const float* levels() const { return levels_; }
  const PressClock& pressClock() const { return state_.press; }
  // What the last applyInputs took.
  const InputsApplied& applied() const { return *applied_; }

 private:
  void takeCommands();
  void takeControls();
  void markTaken(int id);
  void settle();
  // Tape replay (mixer_tape.cpp).
  bool tapeWaiting() const;
  void takeTape();
  // At the start of each render span: frames until the next operation is due.
  int64_t runTape();
  // Restores the replayed decks from the tape's start; returns the frames since the anchor.
  int64_t startTape(const TapeScript& script);
  void runTapeOp(const TapeScript& script, const Logged& op);
  void publishTape(const State& heard);
  bool takeIncoming(int deck);
  void install(int deck, Track* track, Track*& previous);

  void renderSpan(float* main, float* cue, int frames);
  void renderPiece(float* main, float* cue, int frames);
  void renderDecks(int frames);
  void renderCopies(float* main, float* cue, int frames);
  void runEchoes(float* main, float* cue, int frames);
  void countStarved(int frames);

  const int rate_;
  Handover& shared_;
  ControlLog& log_;
  State state_;
  bool blocked_ = false;  // a load waits for a free retire slot
  float levels_[kDecks + 2] = {};
  double levelSums_[kDecks] = {};  // squares of each deck's strip output over the span
  std::unique_ptr<RenderBuffers> buffers_;
  Shifter shifter_;
  BeatFx beatFx_;
  Echoes echoes_;
  std::unique_ptr<InputsApplied> applied_;
  int64_t starved_[kDecks] = {};  // pieces short of PCM, per deck, counted while logging
  bool logRanOps_ = false;
  bool clockLogged_ = false;
  TapeScript* tape_ = nullptr;  // the script being replayed; freed on a JVM thread
};

}  // namespace solvane
