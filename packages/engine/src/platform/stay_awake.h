#pragma once

#include <cstdint>

namespace solvane {

// Execution-state flags, as the application knows them from the Windows request it makes.
constexpr uint32_t kAwakeContinuous = 0x80000000u;
constexpr uint32_t kAwakeSystem = 0x1u;
constexpr uint32_t kAwakeDisplay = 0x2u;

// Asks the system to keep the machine and the display awake (on) or lets it sleep again (off).
// The request belongs to the calling thread, as on Windows: the machine stays awake while any
// thread's request is on, and a thread's request ends with the thread. Returns the thread's
// previous state: 0 before its first call, kAwakeContinuous | kAwakeSystem | kAwakeDisplay
// while on, kAwakeContinuous after off. Works, and reports, where the system offers no way to
// stay awake. Each platform implements this in its own file.
uint32_t stayAwake(bool on);

}  // namespace solvane
