#pragma once

#include "core/audio_thread.h"
#include "core/deck_status.h"
#include "core/handover.h"
#include "core/inputs.h"
#include "core/mixer.h"
#include "output/carry_blob.h"
#include "tape/control_log.h"
#include "tape/tape_script.h"

namespace solvane {

class Track;

// The mixing engine, as the JVM threads see it: they queue commands, load tracks, set control
// values and read status, at any time and several at once, and never wait for the audio
// thread. The audio thread's side is the Mixer, which only the audio thread can reach.
class alignas(64) Engine {
 public:
  explicit Engine(int rate);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // JVM threads.
  void command(int deck, int code, int arg, float value, long long at);
  void load(int deck, Track* track);
  void setMix(int type, int index, float value);
  solvane_deck_status status(int deck);
  // Frees what the audio thread let go of.
  void collect();
  float atomicControl(int id) const;
  // Commands dropped because the queue was full.
  long long droppedCommands() const { return shared_.dropped.load(std::memory_order_relaxed); }
  // The control values of the block being heard.
  Inputs heardInputs() const { return shared_.heard.read(); }
  // The outputs report how long rendered audio takes to be heard (any thread).
  void setOutputLatency(double micros) { shared_.outputLatency.store(micros, std::memory_order_relaxed); }
  int rate() const { return mixer_.rate(); }

  // The control log and keyframes: switched on by a tape recorder, drained by the one thread
  // that steps it. logTo allocates the rings the first time.
  bool logTo(bool on) { return log_.logTo(on); }
  bool takeLogged(Logged& out, bool& lost) { return log_.takeLogged(out, lost); }
  bool takeKeyframe(Keyframe& out, bool& lost) { return log_.takeKeyframe(out, lost); }
  // Any thread: the decks heard moving (bit per deck), and in `loaded` those with a track.
  unsigned heardMoving(unsigned& loaded) const;
  // Any thread: the control values of the block being heard; false when the audio thread kept
  // rewriting them for every try.
  bool heardControls(Inputs& out) const { return shared_.heard.tryRead(out); }
  // Any thread: the engine frame of the block being heard.
  int64_t heardFrame() const { return shared_.heard.clock(); }
  // Any thread: whether the user took `control` over from the tape playing.
  bool tapeTaken(int control) const;
  // Hands `script` (null: a stop) to the audio thread; returns its tape id, 0 for a stop.
  int playTape(std::unique_ptr<TapeScript> script);
  // Any thread: 1 waiting for the anchor, 2 playing, 3 past its length, 0 for an id that is
  // not the one heard or handed over last; `elapsed` gets the heard replay's frames.
  int tapeStatus(unsigned id, int64_t& elapsed) const;

  // Carry (engine_carry.cpp), JVM threads. The blob of `state`, which the render stage took at
  // `block` with `generation` and `tracks`, with the tails of the echo lines it may still read.
  // The lines must not have been written past those tails since (the caller checks).
  std::vector<unsigned char> carry(const State& state, const CarriedTracks& tracks, long long block,
                                   unsigned generation) const;
  // Continues from a blob, while nothing renders: false, with nothing changed, for a blob this
  // engine cannot continue from; else the blob's block and generation.
  bool takeCarry(const unsigned char* blob, size_t size, double shift, long long& block, unsigned& generation);

  // The audio thread's side.
  Mixer& mixer(AudioThread) { return mixer_; }

 private:
  Handover shared_;
  ControlLog log_;
  Mixer mixer_;
};

}  // namespace solvane
