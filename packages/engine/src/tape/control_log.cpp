/*
 * Runs a single-producer, single-consumer record ring and an eight-slot keyframe ring: the audio
 * thread fills both and one consumer thread drains them. Records go from append into records_ and
 * out through takeLogged, with logWritten_ and logRead_ as the only shared indices. A full ring
 * drops the record and sets logLost_, which the next takeLogged reports. Keyframes go from
 * writeKeyframe into a slot guarded by an odd/even sequence, then out through takeKeyframe, which
 * waits on a slot being written and skips ahead when the writer laps it. logTo must allocate the
 * rings before the audio thread writes.
 */
#include "tape/control_log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "core/track.h"

namespace solvane {

namespace {

// Both ring sizes must be powers of two so that `index & mask` wraps the ever-growing counters;
// with 16384 records, counter 16385 lands in slot 1.
constexpr int64_t kRecordMask = ControlLog::kRecords - 1;
static_assert((ControlLog::kRecords & kRecordMask) == 0 && (ControlLog::kKeySlots & (ControlLog::kKeySlots - 1)) == 0);

using Word = std::atomic<uint64_t>;
// The copies below move whole 8-byte words with memcpy, so any trailing bytes short of a word
// would never be copied; these asserts rule that out.
static_assert(std::is_trivially_copyable_v<KeyframeFacts> && sizeof(KeyframeFacts) % 8 == 0);
static_assert(std::is_trivially_copyable_v<State> && sizeof(State) % 8 == 0);
// The ranges a state copy carries start and end on word boundaries.
static_assert(alignof(ShiftState) == 8 && sizeof(ShiftState) % 8 == 0);
// A lock-based atomic could block the audio thread, which must never wait.
static_assert(Word::is_always_lock_free);

// Release stores: a reader that sees any new word also sees the odd count before it.
void storeWords(Word* to, const void* from, size_t bytes) {
  const auto* in = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < bytes / 8; ++i) {
    uint64_t w;
    std::memcpy(&w, in + 8 * i, 8);
    to[i].store(w, std::memory_order_release);
  }
}

// Acquire loads: the count is read again only after every word.
void loadWords(void* to, const Word* from, size_t bytes) {
  auto* out = static_cast<unsigned char*>(to);
  for (size_t i = 0; i < bytes / 8; ++i) {
    const uint64_t w = from[i].load(std::memory_order_acquire);
    std::memcpy(out + 8 * i, &w, 8);
  }
}

}  // namespace

// NaN compares unequal to every value, so the first appendApplied always logs a latency record.
ControlLog::ControlLog() : lastLatency_(std::numeric_limits<double>::quiet_NaN()) {}

ControlLog::~ControlLog() = default;

bool ControlLog::logTo(bool on) {
  std::lock_guard<std::mutex> lock(setUp_);
  // The relaxed load is enough here because ready_ is only ever set under this same mutex;
  // switching logging off keeps the rings.
  if (on && !ready_.load(std::memory_order_relaxed)) {
    records_ = std::make_unique<Logged[]>(kRecords);
    keys_ = std::make_unique<KeySlot[]>(kKeySlots);
    ready_.store(true, std::memory_order_release);
  }
  // Release: the audio thread that sees logging on sees the rings.
  logging_.store(on, std::memory_order_release);
  return on;
}

void ControlLog::append(const Logged& record) {
  const int64_t written = logWritten_.load(std::memory_order_relaxed);
  // The ring is full once 16384 records are unread, for example written 16384 and read 0. The
  // record is then dropped and only the loss flag is kept.
  if (written - logRead_.load(std::memory_order_acquire) > kRecords - 1) {
    logLost_.store(1, std::memory_order_relaxed);
    return;
  }
  records_[written & kRecordMask] = record;
  // The release store publishes the record's bytes before the consumer can see the new count.
  logWritten_.store(written + 1, std::memory_order_release);
}

void ControlLog::appendApplied(const InputsApplied& applied) {
  const int64_t frame = applied.frame;
  append({frame, LogType::kClock, 0, 0, 0, 0, applied.time});
  // The outputs measure 0-5 s; whole microseconds are what a record tells.
  const double latency = std::isfinite(applied.latency) ? std::trunc(std::clamp(applied.latency, 0.0, 5e6)) : 0.0;
  if (latency != lastLatency_) {
    lastLatency_ = latency;
    append({frame, LogType::kLatency, 0, 0, 0, 0, static_cast<int64_t>(latency)});
  }
  for (int i = 0; i < applied.commandCount; ++i) {
    const InputsApplied::Command& c = applied.commands[i];
    const Cmd& cmd = c.cmd;
    if (cmd.code == CommandCode::kStopOutput) continue;  // the output's state, not the mix
    if (cmd.code == CommandCode::kLoad) {
      append({frame, LogType::kLoad, cmd.deck, 0, 0, 0, c.trackId});
    } else {
      append({frame, LogType::kCommand, cmd.deck, static_cast<int32_t>(cmd.code), cmd.arg, cmd.value, cmd.at});
    }
  }
  for (int i = 0; i < applied.loadCount; ++i) {
    append({frame, LogType::kLoad, applied.loads[i].deck, 0, 0, 0, applied.loads[i].trackId});
  }
  for (int i = 0; i < applied.controlCount; ++i) {
    append({frame, LogType::kControl, applied.controls[i].id, 0, 0, applied.controls[i].value, 0});
  }
}

void ControlLog::writeKeyframe(const State& state, const int64_t (&starved)[kDecks], bool tapeStart) {
  // The audio thread is the only writer of keyWritten_, so it reads its own value relaxed.
  const int64_t k = keyWritten_.load(std::memory_order_relaxed);
  KeySlot& slot = keys_[k & (kKeySlots - 1)];
  KeyframeFacts facts;
  facts.frame = state.clock;
  // The keyframe records how many log records came before it, so a reader can line the two streams
  // up.
  facts.logCount = logWritten_.load(std::memory_order_relaxed);
  facts.tapeStart = tapeStart;
  for (int d = 0; d < kDecks; ++d) {
    facts.starved[d] = starved[d];
    const Track* t = state.voices[d].track;
    // A deck with no track keeps the zeroed facts.
    if (t == nullptr) continue;
    facts.trackId[d] = t->id();
    facts.rate[d] = t->rate();
    facts.bpm[d] = t->bpm();
    facts.firstBeat[d] = t->firstBeatMs();
    facts.stemsReady[d] = static_cast<int32_t>(t->stemsReady());
    facts.finished[d] = t->finished();
    facts.available[d] = t->filled();
  }
  // The sequence becomes odd; a reader that loads an odd value knows the slot is mid-write.
  slot.sequence.fetch_add(1, std::memory_order_relaxed);
  storeWords(slot.facts, &facts, sizeof facts);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&state);
  // Only the ranges forEachCopiedRange names are stored, so words outside them keep whatever an
  // earlier keyframe left there.
  forEachCopiedRange(state, [&](size_t offset, size_t length) {
    storeWords(slot.state + offset / 8, bytes + offset, length);
  });
  // The sequence is even again, one step of 2 past its value before the write, so a reader can
  // compare it with the count it saw first.
  slot.sequence.fetch_add(1, std::memory_order_release);
  keyWritten_.store(k + 1, std::memory_order_release);
}

bool ControlLog::takeLogged(Logged& out, bool& lost) {
  // The loss flag is cleared as it is read, so each loss is reported once.
  if (logLost_.exchange(0, std::memory_order_acq_rel) != 0) lost = true;
  // Before logTo has allocated, the rings do not exist and nothing can be read.
  if (!ready_.load(std::memory_order_acquire)) return false;
  const int64_t read = logRead_.load(std::memory_order_relaxed);
  if (read == logWritten_.load(std::memory_order_acquire)) return false;
  out = records_[read & kRecordMask];
  // The read index advances only after the copy, so the writer cannot reuse the slot while it is
  // being read.
  logRead_.store(read + 1, std::memory_order_release);
  return true;
}

bool ControlLog::takeKeyframe(Keyframe& out, bool& lost) {
  if (!ready_.load(std::memory_order_acquire)) return false;
  const int64_t written = keyWritten_.load(std::memory_order_acquire);
  if (keyRead_ == written) return false;
  // When the writer is eight or more ahead, the oldest slots are already rewritten. With written
  // 20 and keyRead_ 10, reading resumes at 13.
  if (written - keyRead_ >= kKeySlots) {  // a whole ring behind: the oldest that may survive
    lost = true;
    keyRead_ = written - (kKeySlots - 1);
  }
  KeySlot& slot = keys_[keyRead_ & (kKeySlots - 1)];
  const uint32_t sequence = slot.sequence.load(std::memory_order_acquire);
  if (sequence & 1) return false;  // being written: try again later
  KeyframeFacts facts;
  loadWords(&facts, slot.facts, sizeof facts);
  loadWords(&out.state, slot.state, sizeof(State));
  if (slot.sequence.load(std::memory_order_relaxed) == sequence) {
    // Assigning through the base reference copies only the facts, leaving the state that was just
    // loaded in place.
    static_cast<KeyframeFacts&>(out) = facts;
    ++keyRead_;
    return true;
  }
  lost = true;  // overwritten while copied
  // Reading jumps to the newest keyframe rather than chasing a writer that keeps overwriting.
  keyRead_ = keyWritten_.load(std::memory_order_acquire) - 1;
  return false;
}

}  // namespace solvane
