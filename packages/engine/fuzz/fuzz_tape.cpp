// Stored tapes handed back by the application: any arrays go to the flat function behind
// tapeCreate, and through it to the header, operations, loads and start snapshot readers. A
// tape that builds must give its arrays back, and what it gives back must build the same tape.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "jni/tape_api.h"
#include "tape/start_snapshot.h"
#include "tape/tape.h"
#include "tape/tape_info.h"
#include "tape/tape_levels.h"
#include "tape_input.h"

namespace {

using solvane::Tape;
using solvane::TapeInfo;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<double> array(int64_t (*get)(const Tape*, double*, int64_t), const Tape* t) {
  std::vector<double> out(static_cast<size_t>(get(t, nullptr, 0)));
  check(get(t, out.data(), static_cast<int64_t>(out.size())) == static_cast<int64_t>(out.size()));
  return out;
}

Tape* build(const TapeInfo& info, const std::vector<double>& start, const std::vector<double>& ops,
            const std::vector<double>& loads) {
  return solvane_tape_create_loads(&info, start.data(), static_cast<int64_t>(start.size()), ops.data(),
                                   static_cast<int64_t>(ops.size()), loads.data(), static_cast<int64_t>(loads.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const solvane::fuzz::TapeInput in = solvane::fuzz::readTapeInput(data, size);
  if (in.info.size() < static_cast<size_t>(solvane::kInfoValues)) return 0;
  double header[solvane::kInfoValues];
  std::copy(in.info.begin(), in.info.end(), header);
  const TapeInfo info = solvane::infoFromValues(header);
  Tape* t = build(info, in.start, in.ops, in.loads);
  if (t == nullptr) return 0;

  // What was read comes back as the same arrays (operations re-encoded from their records).
  const std::vector<double> start = array(solvane_tape_start, t), ops = array(solvane_tape_ops, t),
                            loads = array(solvane_tape_loads, t);
  check(start == in.start);
  TapeInfo read;
  const int stems = solvane_tape_get_info(t, &read);
  check(stems >= 0 && stems <= 15 && read.stems == stems);
  check(read.mixStart >= 0 && read.mixStart <= read.mixEnd && read.mixEnd <= read.length && read.decks <= 15);
  double written[solvane::kInfoValues];
  solvane::infoToValues(read, written);
  Tape* again = build(solvane::infoFromValues(written), start, ops, loads);
  check(again != nullptr);
  check(again->ops == t->ops && again->loads == t->loads && array(solvane_tape_ops, again) == ops);
  check(again->mixStart == t->mixStart && again->mixEnd == t->mixEnd && again->clock == t->clock);

  // Levels at a size the input chooses: finite, as many as asked.
  const int n = 1 + static_cast<int>(size % 64);
  std::vector<float> levels(2 * static_cast<size_t>(n) + 1, -7.0f);
  check(solvane_tape_levels(t, n, levels.data()));
  for (int i = 0; i < 2 * n; ++i) check(std::isfinite(levels[static_cast<size_t>(i)]));
  check(levels.back() == -7.0f);

  solvane_tape_destroy(again);
  solvane_tape_destroy(t);
  return 0;
}
