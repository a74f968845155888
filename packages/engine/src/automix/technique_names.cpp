/*
 * Turns technique ids into display names and short descriptions. Names for the table ids and the
 * special recorded id are constant strings. Composed names join a family name and a flourish
 * suffix and are built once on first use. describe appends the rounded length in bars to the name.
 */
#include "automix/technique_names.h"

#include <array>
#include <cmath>

#include "automix/plan.h"

namespace solvane::automix {

namespace {

constexpr std::string_view kTableNames[] = {"Drums first", "Vocal handoff", "Acapella over", "Bass swap",
                                            "Filter out",  "Echo out",      "Loop out",      "Cut"};
constexpr std::string_view kFamilyNames[] = {"Vocal handoff", "Acapella over",  "Drums first",    "Melody first",
                                             "Groove first",  "Bass swap",      "Breakdown blend"};
constexpr std::string_view kFlourishNames[] = {"", " + echo", " + filter", " + filter + echo"};
// Same values as kComposedFirst, kFlourishes and the seven families in technique.h; the id
// arithmetic here depends on them matching.
constexpr int kComposedFirst = 8;
constexpr int kFlourishes = 4;
constexpr int kComposed = 7 * kFlourishes;

// Built once, on first use, and read-only afterwards.
const std::array<std::string, kComposed>& composedNames() {
  static const std::array<std::string, kComposed> names = [] {
    std::array<std::string, kComposed> n;
    for (int i = 0; i < kComposed; ++i) {
      // Example: index 6 is family 6 / 4 = 1, "Acapella over", with flourish 6 % 4 = 2, " +
      // filter".
      n[i] = std::string(kFamilyNames[i / kFlourishes]) + std::string(kFlourishNames[i % kFlourishes]);
    }
    return n;
  }();
  return names;
}

}  // namespace

std::string_view techniqueName(int technique) {
  if (technique == kRecorded) return "Your mix";
  if (technique >= 0 && technique < kComposedFirst) return kTableNames[technique];
  if (technique >= kComposedFirst && technique < kComposedFirst + kComposed) {
    return composedNames()[technique - kComposedFirst];
  }
  return {};
}

std::string describe(int technique, double lengthBeats) {
  std::string text(techniqueName(technique));
  constexpr int kEchoOut = 5;
  constexpr int kCut = 7;
  if (technique >= kEchoOut && technique <= kCut) return text;
  // A non-finite length shows 0 bars; llround rounds halves away from zero, so 30 beats gives 8
  // bars.
  const long long bars = std::isfinite(lengthBeats) ? std::llround(lengthBeats / 4) : 0;
  // Values below 2, including 0 and 1, take the singular "bar".
  text += " \u00b7 " + std::to_string(bars) + (bars < 2 ? " bar" : " bars");
  return text;
}

}  // namespace solvane::automix
