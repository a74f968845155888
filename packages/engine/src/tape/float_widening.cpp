#include "tape/float_widening.h"

#include <charconv>
#include <cmath>

namespace solvane {

double widenFloat(float x) {
  if (!std::isfinite(x)) return 0;
  // to_chars and from_chars are printf and strtod without the locale.
  char text[32];
  for (int precision = 1; precision <= 9; ++precision) {
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(x), std::chars_format::general,
                                       precision);
    double back = 0;
    const auto read = std::from_chars(text, written.ptr, back);
    if (read.ec == std::errc() && static_cast<float>(back) == x) return back;
  }
  return x;
}

}  // namespace solvane
