// The audio side's part in the control log: records as the Mixer writes them, keyframes, and
// the counts of pieces that ran short of decoded PCM.
#include <cmath>

#include "core/mixer.h"

namespace solvane {

void Mixer::log(const Logged& record) {
  if (log_.logging()) log_.append(record);
}

void Mixer::relogReplay(bool relog) {
  logRanOps_ = relog && log_.logging();
  clockLogged_ = false;
}

void Mixer::logRan(Logged record) {
  if (!logRanOps_) return;
  if (!clockLogged_) {
    log_.append({state_.clock, LogType::kReplayClock, 0, 0, 0, 0,
                 std::llround(state_.press.base() + PressClock::kLead)});
    clockLogged_ = true;
  }
  record.frame = state_.clock;
  log_.append(record);
}

void Mixer::keyframe(bool tapeStart) {
  if (log_.logging()) log_.writeKeyframe(state_, starved_, tapeStart);
}

// Decks that will run out of decoded PCM in this piece: a tape cut over them would not replay
// what was heard.
void Mixer::countStarved(int frames) {
  for (int d = 0; d < kDecks; ++d) {
    if (shortOf(d, frames, true)) ++starved_[d];
  }
}

}  // namespace solvane
