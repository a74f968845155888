#include "output/output.h"

#include <algorithm>

namespace solvane {

Output::Output(const OutputSpec& spec) : device_(spec.device), channels_(spec.channels) {
  for (auto& c : chirpStart) c.store(-1, std::memory_order_relaxed);
  for (int s = 0; s < kSlots; ++s) forgetSlot(s);
}

Output::~Output() = default;

void Output::forgetSlot(int s) {
  slotCode[s] = -1;
  slotDelayFrames[s] = -1;
  slotDelay[s] = kNoDelay;
}

bool Output::open() {
  if (isOpen()) return true;
  for (int s = 0; s < kSlots; ++s) {
    readers[s].reset();
    forgetSlot(s);
  }
  underruns.store(-1, std::memory_order_relaxed);
  gain = -1;
  healCount = -1;
  healStreak = 0;
  return openStream();
}

void Output::setLayout(const OutputSpec& spec) {
  const int count = static_cast<int>(std::min<size_t>(spec.pairs.size(), kMaxPairs));
  if (count < pairCount.load(std::memory_order_relaxed)) pairCount.store(count, std::memory_order_release);
  for (int p = 0; p < count; ++p) {
    const OutputSpec::Pair& pair = spec.pairs[static_cast<size_t>(p)];
    const int code = PairRoute{pair.channel, pair.source == 1 ? PairRoute::kCue : PairRoute::kMain}.code();
    if (PairRoute::of(pairCodes[p].load(std::memory_order_relaxed)).channel != pair.channel) {
      chirpStart[p].store(-1, std::memory_order_relaxed);
    }
    pairCodes[p].store(code, std::memory_order_relaxed);
    pairDelays[p].store(pair.delay, std::memory_order_relaxed);
  }
  pairCount.store(count, std::memory_order_release);
}

void Output::slots(const int* codes, int count) {
  bool taken[kSlots] = {};
  for (int p = 0; p < count; ++p) pairSlot[p] = -1;
  // Every pair keeps the reader that served its code last time, then any reader of its code;
  // only then do the others take the free readers idle longest. Bound pair by pair in one pass,
  // a new code placed first would take a reader another pair keeps, and each following pair
  // would lose its own in turn.
  auto bind = [&](auto fits) {
    for (int p = 0; p < count; ++p) {
      for (int s = 0; s < kSlots && pairSlot[p] < 0; ++s) {
        if (taken[s] || !fits(p, s)) continue;
        taken[s] = true;
        pairSlot[p] = s;
      }
    }
  };
  bind([&](int p, int s) { return slotCode[s] == codes[p] && slotActive[s].load(std::memory_order_relaxed); });
  bind([&](int p, int s) { return slotCode[s] == codes[p]; });
  for (int p = 0; p < count; ++p) {
    if (pairSlot[p] >= 0) continue;
    int pick = -1;
    for (int s = 0; s < kSlots; ++s) {
      if (!taken[s] && (pick < 0 || slotIdle[s] > slotIdle[pick])) pick = s;
    }
    taken[pick] = true;
    pairSlot[p] = pick;
  }
  for (int s = 0; s < kSlots; ++s) {
    if (taken[s]) {
      slotIdle[s] = 0;
      slotActive[s].store(true, std::memory_order_relaxed);
      continue;
    }
    slotActive[s].store(false, std::memory_order_relaxed);
    if (slotIdle[s] < 3 && ++slotIdle[s] == 3) forgetSlot(s);
  }
}

}  // namespace solvane
