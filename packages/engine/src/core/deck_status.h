#pragma once

#include <atomic>
#include <cstdint>

#include "core/incoming_slot.h"

// The per-deck status record the application reads back.
struct solvane_deck_status {
  double position;  // ms
  double speed;
  double speedWithNudge;
  bool running;
  bool ended;
  double syncRate;
  double hotCues[8];  // ms, -1 for an empty slot
  bool loadCurrent;
  int32_t loopMagnitude;  // 64ths of a beat
  double loopStart;       // ms
  bool synced;
  bool leader;
  double loopLength;  // ms
  bool manualLoop;
  double loopIn;  // ms or -1
  bool hasSavedLoop;
};

namespace solvane {

// What the audio thread last published about a deck; every field is atomic on its own.
struct PublishedDeck {
  IncomingSlot incoming;
  std::atomic<double> position{0};
  std::atomic<double> speed{1};
  std::atomic<double> speedWithNudge{0};
  std::atomic<bool> running{false};
  std::atomic<bool> loaded{false};
  std::atomic<double> syncRate{-1};
  std::atomic<bool> synced{false};
  std::atomic<bool> leader{false};
  std::atomic<bool> ended{false};
  std::atomic<double> hotCues[8] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  std::atomic<int32_t> loadRequested{0};
  std::atomic<int32_t> loadShown{0};
  std::atomic<int32_t> loop{0};
  std::atomic<double> loopStart{0};
  std::atomic<double> loopLength{0};
  std::atomic<double> loopIn{-1};
  std::atomic<bool> hasSavedLoop{false};
  std::atomic<int32_t> endCount{0};
};

}  // namespace solvane
