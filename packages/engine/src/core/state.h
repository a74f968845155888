#pragma once

#include <cstddef>
#include <cstdint>

#include "core/copy.h"
#include "core/echo.h"
#include "core/fx_unit.h"
#include "core/inputs.h"
#include "core/press_clock.h"
#include "core/voice.h"

namespace solvane {

// The engine's working state as one copyable value: snapshots and rewinds copy it whole.
struct State {
  Voice voices[kDecks];
  Copy copies[kDecks];  // borrowed stems
  Echo echoes[kDecks];  // channel echo per deck
  Inputs inputs;     // the control values in force; rendering reads only these
  BeatFxState fx;
  float masterGain = 1;
  int64_t syncCounter = 0;
  PressClock press;  // the heard time of the boundary being rendered, for press compensation
  Inputs taken;      // the values last taken from the control mirror
  int64_t clock = 0; // frames rendered since the engine was created
  double latency = 0;  // output latency in microseconds
  // Tape replay lives here so that snapshots and rewinds replay the same operations again.
  int32_t tapeId = 0;         // the tape being replayed, 0 for none
  uint8_t blockedDecks = 0;   // decks a tape load handed back to the user
  int64_t tapeStart = -1;     // the clock at the tape's first frame; -1 while waiting for the anchor
  int32_t opIndex = 0;        // the next operation to run
  int64_t replayClockBase = 0;  // µs of the latest replayed clock
  double anchorSeen = -1;     // the anchor deck's position at the last span, -1 none
  uint32_t changedControls[(kControls + 31) / 32] = {};  // taken over from a tape by the user
  bool paused = false;
  float fade = 1;
};

// Calls copy(offset, length) for each byte range of `from` that a copy of it carries, in
// address order: everything but the time-stretch blocks of streams that are off, which are
// primed afresh before they are used again (and are most of the state).
template <class CopyRange>
void forEachCopiedRange(const State& from, CopyRange&& copy) {
  const auto* in = reinterpret_cast<const unsigned char*>(&from);
  size_t done = 0;
  // Voices come before copies, so the skipped blocks are met in address order.
  auto skip = [&](const ShiftState& block) {
    const auto at = static_cast<size_t>(reinterpret_cast<const unsigned char*>(&block) - in);
    copy(done, at - done);
    done = at + sizeof(ShiftState);
  };
  for (const Voice& v : from.voices) {
    if (!v.streamOn) skip(v.shift);
  }
  for (const Copy& c : from.copies) {
    if (!c.streamOn) skip(c.shift);
  }
  copy(done, sizeof(State) - done);
}

// Copies `from` into `to` for a snapshot or a rewind, leaving out what forEachCopiedRange does.
void copyState(State& to, const State& from);

}  // namespace solvane
