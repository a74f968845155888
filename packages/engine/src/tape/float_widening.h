#pragma once

namespace solvane {

// A float as the double a tape array stores: the shortest decimal of 1 to 9 significant digits
// (as printf's "%.*g" writes it) that reads back as the same float, so 0.1f is stored as 0.1;
// a non-finite float is stored as 0.
double widenFloat(float x);

}  // namespace solvane
