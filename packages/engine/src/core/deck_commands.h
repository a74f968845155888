#pragma once

#include <cstdint>

#include "core/command.h"
#include "core/press_clock.h"
#include "core/state.h"

namespace solvane {

class RetireList;

// The command table: how a queued command changes its deck, and the tail every command shares
// (loops carried along or left, followers kept in step, the hand and nudge reset). Load, beat
// effect and stop output are taken before the table. Audio thread.
class DeckCommands {
 public:
  DeckCommands(State& state, const PressClock& clock, int rate, RetireList& retired)
      : state_(state), clock_(clock), rate_(rate), retired_(retired) {}

  void apply(const Cmd& cmd);
  // Decks whose published `ended` flag a play command cleared (bit per deck).
  uint8_t endedCleared() const { return endedCleared_; }

 private:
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
  // How far a moving deck has travelled since a press at `at`, in track frames.
  double distanceSincePress(int d, long long at) const;

  State& state_;
  const PressClock& clock_;
  int rate_;
  RetireList& retired_;
  uint8_t endedCleared_ = 0;
};

}  // namespace solvane
