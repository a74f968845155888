#pragma once

#include <string>
#include <string_view>

namespace solvane::automix {

// The name of a technique: "Your mix" for 100, the table's name for 0..7, family and flourish
// for the composed ids 8..35, and an empty name for anything else.
std::string_view techniqueName(int technique);

// What the user reads about a transition: the name, and for all but the exits that take no
// bars ("Echo out", "Loop out", "Cut") its length in bars after a middle dot.
std::string describe(int technique, double lengthBeats);

}  // namespace solvane::automix
