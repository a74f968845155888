#include <windows.h>

#include "output/monotonic.h"

namespace solvane {

double monotonicMicros() {
  // The counter's frequency is fixed at boot: the divisor is computed once.
  static const double ticksPerMicro = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1000000.0;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return static_cast<double>(counter.QuadPart) / ticksPerMicro;
}

}  // namespace solvane
