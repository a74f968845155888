/*
 * Implements the tape part of the flat interface over Tape. Every getter answers 0 or false for a
 * null tape. The array getters share copyOut, which returns the full length and copies at most cap
 * values, so a caller can pass a null destination to learn the length and then fill a buffer of
 * that size. Creation goes through tapeFromArrays and hands ownership to the caller, who frees the
 * tape with solvane_tape_destroy.
 */
#include "jni/tape_api.h"

#include <algorithm>
#include <vector>

#include "tape/tape.h"
#include "tape/tape_build.h"
#include "tape/tape_info.h"
#include "tape/tape_levels.h"
#include "tape/tape_loads.h"
#include "tape/tape_ops.h"

using solvane::Tape;
using solvane::TapeInfo;

namespace {

int64_t copyOut(const std::vector<double>& values, double* dst, int64_t cap) {
  const auto length = static_cast<int64_t>(values.size());
  // For example, 10 values with cap 4 copy 4 values and still return 10.
  if (dst != nullptr && cap > 0) std::copy_n(values.begin(), std::min(length, cap), dst);
  return length;
}

constexpr int kMostLevels = 4096;

}  // namespace

void solvane_tape_destroy(Tape* tape) { delete tape; }

int solvane_tape_get_info(const Tape* tape, TapeInfo* info) {
  if (tape == nullptr) return 0;
  const TapeInfo header = solvane::tapeInfo(*tape);
  if (info != nullptr) *info = header;
  return header.stems;
}

int64_t solvane_tape_start(const Tape* tape, double* dst, int64_t cap) {
  return tape != nullptr ? copyOut(tape->start, dst, cap) : 0;
}

int64_t solvane_tape_ops(const Tape* tape, double* dst, int64_t cap) {
  // The ops are converted with the tape's rate on every call, which builds a new vector each time.
  return tape != nullptr ? copyOut(solvane::tapeOps(tape->ops, tape->rate), dst, cap) : 0;
}

int64_t solvane_tape_loads(const Tape* tape, double* dst, int64_t cap) {
  return tape != nullptr ? copyOut(solvane::tapeLoads(tape->loads), dst, cap) : 0;
}

bool solvane_tape_levels(const Tape* tape, int n, float* out) {
  // n must lie between 1 and 4096 and out must be non-null before tapeLevels runs.
  if (tape == nullptr || n < 1 || n > kMostLevels || out == nullptr) return false;
  return solvane::tapeLevels(*tape, n, out);
}

Tape* solvane_tape_create_loads(const TapeInfo* info, const double* start, int64_t nStart, const double* ops,
                                int64_t nOps, const double* loads, int64_t nLoads) {
  if (info == nullptr) return nullptr;
  return solvane::tapeFromArrays(*info, start, nStart, ops, nOps, loads, nLoads).release();
}

Tape* solvane_tape_create(const TapeInfo* info, const double* start, int64_t nStart, const double* ops, int64_t nOps) {
  // A tape without loads goes through the same path, with a null loads array of length 0.
  return solvane_tape_create_loads(info, start, nStart, ops, nOps, nullptr, 0);
}
