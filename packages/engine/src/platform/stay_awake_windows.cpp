/*
 * Passes stayAwake straight to SetThreadExecutionState, whose return value is already the thread's
 * previous flags.
 */
#include <windows.h>

#include "platform/stay_awake.h"

namespace solvane {

// Makes the portable constants equal to the Windows flags this returns.
static_assert(kAwakeContinuous == ES_CONTINUOUS && kAwakeSystem == ES_SYSTEM_REQUIRED &&
              kAwakeDisplay == ES_DISPLAY_REQUIRED);

uint32_t stayAwake(bool on) {
  return SetThreadExecutionState(on ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

}  // namespace solvane
