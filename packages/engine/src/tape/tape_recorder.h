#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/inputs.h"
#include "tape/keyframe.h"
#include "tape/logged.h"
#include "tape/tape.h"

namespace solvane {

class Engine;

// Cuts tapes out of the engine's control log and keyframes. Automatically, a transition from
// one deck heard alone to another heard alone becomes a tape that starts some beats before it;
// on request, everything from now until the stop. It keeps just enough history for both:
// records, keyframes (with serialized snapshots only where a tape may start) and clock
// positions, and withdraws what the render-ahead stage rendered and then threw away.
// Every method runs on the one thread that owns the recorder.
class TapeRecorder {
 public:
  // What the recorder keeps of one keyframe.
  struct Key {
    int64_t frame = 0;
    int64_t logCount = 0;
    int64_t trackId[kDecks] = {};
    int32_t rate[kDecks] = {};
    double bpm[kDecks] = {};
    double firstBeat[kDecks] = {};  // ms
    double position[kDecks] = {};   // ms of the track
    int32_t stemsReady[kDecks] = {};
    int64_t starved[kDecks] = {};
    std::vector<double> start;  // the serialized snapshot, empty when not kept
    int64_t clock = 0;          // µs at which the keyframe's frame is heard
    bool tapeStart = false;
  };

  struct ClockSeen {
    int64_t sequence = 0;  // records taken before it
    int64_t frame = 0;
  };

  static constexpr int64_t kKeyFrames = 24000;
  static constexpr int64_t kLongest = 28'800'000;  // 10 min
  static constexpr size_t kQueued = 4;
  static constexpr size_t kMostLoads = 64;

  explicit TapeRecorder(Engine& engine);
  TapeRecorder(const TapeRecorder&) = delete;
  TapeRecorder& operator=(const TapeRecorder&) = delete;

  // Start (true) or stop manual recording at the next step.
  void record(bool on) { request = on ? 1 : 0; }
  // Drains the engine's log and keyframes and decides; `suppress` keeps the automatic capture idle.
  void step(bool suppress);
  // The oldest finished tape, moved out of the queue; false if none.
  bool take(Tape& out);

  int64_t startWant() const;
  const Key* startKey() const;
  double beatFrames(int deck) const;
  // Doubles held in all kept snapshots.
  int64_t keptNumbers() const;
  void reset();
  // Cuts the tape of the capture, ending at `end`.
  void finish(int64_t end);

  // One record taken from the log: a clock record drops what the rewind to its frame replaced.
  void keep(const Logged& record);

  Engine& engine;
  std::unique_ptr<Keyframe> scratch;
  std::deque<Key> keys;
  std::deque<Logged> log;
  std::deque<ClockSeen> clocks;
  int64_t taken = 0;
  bool capturing = false;
  bool recording = false;
  int8_t request = -1;
  int64_t startAt = -1;
  int32_t otherDeck = -1;
  int64_t withdrawable = 0;
  int32_t soloDeck = -1;
  int32_t fromDeck = -1;
  int64_t mixStart = 0;
  int64_t requestedAt = 0;
  int32_t toDeck = -1;
  int64_t toSince = 0;
  int64_t fromAloneSince = -1;
  int64_t silentSince = -1;
  int32_t heardMask = 0;
  Inputs inputs;
  std::vector<Tape> tapes;

 private:
  int64_t eightBeats(int deck) const;
  void keepKeyframe(const Keyframe& keyframe, int64_t published);
  void stepRecording(unsigned heard, int lowest, int8_t asked, int64_t now);
  void stepCapture(unsigned heard, int64_t now);
  void prune(int64_t now);
  bool cut(const Key& first, int64_t end, Tape& tape) const;
};

}  // namespace solvane
