/*
 * Turns requested control values into Set actions for a step's output list: values are clamped to
 * the control's range, a value that is not finite is dropped, and a button press becomes a 1
 * followed by a 0.
 */
#include "automix/action.h"

#include <cmath>

#include "automix/control_ids.h"

namespace solvane::automix {

float writtenValue(int id, float value) {
  float v = clampToControl(id, value);
  if (id == kCrossfaderId) {
    if (v <= -0.94f) v = -1;
    if (v >= 0.94f) v = 1;
  }
  return v;
}

void writeControl(std::vector<Action>& out, int id, float value, bool settled) {
  if (!std::isfinite(value)) return;
  out.push_back({Action::kSet, -1, id, writtenValue(id, value), settled});
}

void pressControl(std::vector<Action>& out, int id) {
  out.push_back({Action::kSet, -1, id, 1, true});
  out.push_back({Action::kSet, -1, id, 0, true});
}

}  // namespace solvane::automix
