// The hand on the platter: the model of where the hand holds the record.
#include "core/engine.h"

namespace solvane {

void Engine::handReset(Voice& v, double position) const {
  v.handCount = 0;
  v.handHead = 0;
  v.segmentStart = HandPoint{pressBase_, position};
  v.lastPoint = v.segmentStart;
  v.interval = 0;
  v.regular = 0;
  v.handVelocity = 0;
  v.lastEvent = pressBase_;
  v.handLast = position;
  v.handDrive = v.moving();
}

}  // namespace solvane
