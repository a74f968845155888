#pragma once

#include <charconv>
#include <fstream>
#include <string>
#include <vector>

namespace solvane::testing {

// A kept array: one value per line, as the encoders wrote them once.
inline std::vector<double> readArrayFile(const std::string& path) {
  std::ifstream in(path);
  std::vector<double> values;
  std::string line;
  while (std::getline(in, line)) {
    double v = 0;
    std::from_chars(line.data(), line.data() + line.size(), v);
    values.push_back(v);
  }
  return values;
}

#ifdef SOLVANE_TAPE_FIXTURES
// The kept array fixtures/NAME.txt.
inline std::vector<double> readFixture(const std::string& name) {
  return readArrayFile(std::string(SOLVANE_TAPE_FIXTURES) + "/" + name + ".txt");
}
#endif

}  // namespace solvane::testing
