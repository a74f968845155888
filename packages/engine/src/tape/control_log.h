#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/inputs_applied.h"
#include "core/state.h"
#include "tape/keyframe.h"
#include "tape/logged.h"

namespace solvane {

namespace testing {
struct ControlLogForTests;
}

// The control log and the keyframe ring: what changed what the listener hears, record by
// record, and a full copy of the state every 24000 frames. The audio thread is the only writer
// and never waits: a full log drops the record and marks the loss, and keyframe slots are
// sequence-counted so a reader catches a slot being rewritten. One consumer thread reads both.
// The rings are allocated when logging is first switched on and kept for the log's life.
class ControlLog {
 public:
  static constexpr int64_t kRecords = 16384;
  static constexpr int kKeySlots = 8;
  static constexpr int64_t kKeyframeFrames = 24000;

  ControlLog();
  ~ControlLog();
  ControlLog(const ControlLog&) = delete;
  ControlLog& operator=(const ControlLog&) = delete;

  // Any thread but the audio thread (allocates, takes a lock): switches logging on or off;
  // returns whether it is on.
  bool logTo(bool on);
  // Any thread.
  bool logging() const { return logging_.load(std::memory_order_acquire); }

  // Audio thread, while logging; never blocks or allocates.
  void append(const Logged& record);
  // The records of one application of inputs, in order: clock, latency when it changed,
  // commands (loads as loads, output stops left out), loads without a command, controls.
  void appendApplied(const InputsApplied& applied);
  // The next keyframe: `state` with its tracks' facts and the decks' starved-span counts.
  void writeKeyframe(const State& state, const int64_t (&starved)[kDecks], bool tapeStart);

  // The consumer thread. `lost` is set (never cleared) when records or keyframes were lost
  // since the last call; the reader then starts over.
  bool takeLogged(Logged& out, bool& lost);
  bool takeKeyframe(Keyframe& out, bool& lost);

 private:
  // A keyframe slot is copied word by word with atomics, so that a reader racing the
  // writer reads stale or torn words (which its sequence check then refuses), never a data race.
  using Word = std::atomic<uint64_t>;
  struct KeySlot {
    std::atomic<uint32_t> sequence{0};  // odd while the slot is being written
    Word facts[sizeof(KeyframeFacts) / 8];
    Word state[sizeof(State) / 8];
  };
  friend struct testing::ControlLogForTests;

  // Set by logTo (under setUp_) before logging_ may be set; never cleared.
  std::unique_ptr<Logged[]> records_;
  std::unique_ptr<KeySlot[]> keys_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> logging_{false};
  std::mutex setUp_;

  alignas(64) std::atomic<int64_t> logWritten_{0};
  std::atomic<int64_t> keyWritten_{0};
  double lastLatency_;  // the whole µs of the last latency record; audio thread
  alignas(64) std::atomic<int64_t> logRead_{0};
  int64_t keyRead_ = 0;  // consumer thread
  alignas(64) std::atomic<uint8_t> logLost_{0};
};

}  // namespace solvane
