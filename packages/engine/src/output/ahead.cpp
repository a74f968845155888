/*
 * Renders the mixer block by block into the main and cue buses ahead of playback, keeping a ring
 * of engine states, one per block start. serve is the per-callback entry: when inputs changed it
 * restores the snapshot of the first unplayed block, applies the inputs there and rewinds if that
 * block was already rendered, then renders to the required horizon and, after a quiet spell,
 * further within a time budget. Each rendered block tags its ring slot with block number,
 * generation and packed levels, so readBlock and levels on other threads can detect slots
 * overwritten under them. carryState_ orders a one-shot hand-over of a snapshot to a JVM thread.
 */
#include "output/ahead.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/engine.h"
#include "core/state.h"
#include "core/track.h"
#include "output/level_byte.h"

namespace solvane {

namespace {
// Six level bytes are packed into one 64-bit atomic, one byte each, so a reader loads them
// together.
constexpr int kLevelBytes = 6;

// Block n uses ring slot n mod kBusBlocks; e.g. block 2561 uses slot 1.
size_t slotOf(long long block) { return static_cast<size_t>(block % kBusBlocks); }
size_t snapshotOf(long long block) { return static_cast<size_t>(block % Ahead::kSnapshots); }
}  // namespace

Ahead::Ahead(Engine* engine, Bus* main, Bus* cue)
    : mixer_(engine->mixer(AudioThread{})), main_(main), cue_(cue), snapshots_(new State[kSnapshots]) {
  for (int s = 0; s < kBusBlocks; ++s) {
    blockGeneration_[s].store(0, std::memory_order_relaxed);
    blockLevels_[s].store(0, std::memory_order_relaxed);
    // -1 marks a slot as holding no block, so an untouched slot never matches a request for block
    // 0.
    blockOf_[s].store(-1, std::memory_order_relaxed);
  }
}

Ahead::~Ahead() = default;

void Ahead::renderBlock() {
  // rendered_ stays a multiple of kBlockFrames, since renderBlock adds one block and rewind and
  // startAt set block starts, so n is exact.
  const long long n = rendered_ / kBlockFrames;
  const size_t s = slotOf(n);
  // Generation 0 first marks the slot as being rewritten; readBlock refuses generation 0 while the
  // buses are overwritten.
  blockGeneration_[s].store(0, std::memory_order_release);
  mixer_.renderFrames(scratch_[0], scratch_[1], kBlockFrames);

  const float* levels = mixer_.levels();
  uint64_t packed = 0;
  for (int b = 0; b < kLevelBytes; ++b) packed |= static_cast<uint64_t>(levelByte(levels[b])) << (8 * b);
  // blockOf_ goes to -1 before the levels change and to n after, so a levels() reader that sees n
  // on both sides of its load has n's levels.
  blockOf_[s].store(-1, std::memory_order_release);
  blockLevels_[s].store(packed, std::memory_order_release);
  blockOf_[s].store(n, std::memory_order_release);

  main_->write(scratch_[0], kBlockFrames);
  cue_->write(scratch_[1], kBlockFrames);
  // The nonzero generation is published only after both buses hold the block.
  blockGeneration_[s].store(generation_, std::memory_order_release);
  rendered_ += kBlockFrames;
  // The state after block n is the state at the start of n + 1, kept for a later rewind or
  // publish.
  copyState(snapshots_[snapshotOf(n + 1)], mixer_.state());
}

void Ahead::renderTo(long long frame) {
  while (rendered_ < frame) renderBlock();
}

void Ahead::rewind(long long block) {
  rendered_ = block * kBlockFrames;
  main_->rewindTo(rendered_);
  cue_->rewindTo(rendered_);
  // The generation skips 0 on wrap, since 0 means a slot being written.
  generation_ = generation_ + 1 == 0 ? 1 : generation_ + 1;
  long long earliest = rewound_.load(std::memory_order_relaxed);
  // The loop lowers rewound_ to the earliest block rewound since the last take; -1 means none.
  // E.g. 40 and block 35 give 35, while block 50 leaves 40. A failed exchange reloads earliest.
  while ((earliest < 0 || earliest > block) &&
         !rewound_.compare_exchange_weak(earliest, block, std::memory_order_acq_rel)) {
  }
}

void Ahead::serve(long long present, int ahead, int extra, double now, double budget) {
  const auto entry = std::chrono::steady_clock::now();
  if (!started_) {
    copyState(snapshots_[0], mixer_.state());
    started_ = true;
  }
  // h is the first block boundary at or after present; e.g. present 500 gives (500 + 239) / 240 =
  // 3, frame 720.
  const long long h = (present + kBlockFrames - 1) / kBlockFrames;

  if (mixer_.inputsChanged()) {
    lastChange_ = present;
    // m cannot pass the last rendered boundary, because no snapshot exists beyond it.
    const long long m = std::min(h, rendered_ / kBlockFrames);
    State& snapshot = snapshots_[snapshotOf(m)];
    copyState(mixer_.state(), snapshot);
    // The inputs are timed at block m's start: (240m − present) frames turned into µs at the mixer
    // rate and added to now; e.g. m 3, present 500, 48000 Hz gives now + 4583.3 µs.
    mixer_.applyInputs(static_cast<double>(kBlockFrames * m - present) * 1000000.0 / mixer_.rate() + now);
    // The state with the inputs applied replaces block m's snapshot, so later rewinds and
    // publishes see it.
    copyState(snapshot, mixer_.state());
    // A rewind is needed only when block m was already rendered; otherwise rendering simply
    // continues from there.
    if (m * kBlockFrames < rendered_) rewind(m);
  }

  if (carryState_.load(std::memory_order_acquire) == kCarryWanted) {
    takeCarrySnapshot(std::min(h, rendered_ / kBlockFrames));
  }

  renderTo(present + ahead);

  // Rendering beyond `ahead` starts only after kQuietFrames without input changes, so fresh
  // changes do not throw away much work.
  if (present - lastChange_ >= kQuietFrames && extra >= 1) {
    const long long from = rendered_;
    // Far rendering stops at the far horizon, after `extra` frames in this call, or when the mixer
    // cannot render a block.
    while (rendered_ < present + kFarAhead && rendered_ - from < extra && mixer_.canRender(kBlockFrames)) {
      if (budget >= 0) {
        // The elapsed time is checked before each block, so one block may still finish past the
        // budget.
        const auto spent = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - entry);
        if (spent.count() > budget) break;
      }
      renderBlock();
    }
  }

  mixer_.publish(snapshots_[snapshotOf(std::min(h, rendered_ / kBlockFrames))]);
}

void Ahead::wantCarry() {
  // The snapshot is allocated on the JVM thread before the flag is set; the release store makes it
  // visible to serve.
  if (!carrySnapshot_) carrySnapshot_ = std::make_unique<State>();
  carryState_.store(kCarryWanted, std::memory_order_release);
}

void Ahead::takeCarrySnapshot(long long block) {
  const State& snapshot = snapshots_[snapshotOf(block)];
  copyState(*carrySnapshot_, snapshot);
  carryBlock_ = block;
  carryGeneration_ = generation_;
  // The snapshot's tracks are the working state's still (see snapshots_), so alive now.
  for (int d = 0; d < kDecks; ++d) {
    const Track* t = snapshot.voices[d].track;
    // An empty deck records rate and frames as 0.
    carryTracks_.rate[d] = t != nullptr ? t->rate() : 0;
    carryTracks_.frames[d] = t != nullptr ? t->filled() : 0;
  }
  // Ready is stored last, with release, so takeCarry's acquire load sees every carry field filled.
  carryState_.store(kCarryReady, std::memory_order_release);
}

bool Ahead::takeCarry(State& state, CarriedTracks& tracks, long long& block, unsigned& generation) {
  if (carryState_.load(std::memory_order_acquire) != kCarryReady) return false;
  state = *carrySnapshot_;
  tracks = carryTracks_;
  block = carryBlock_;
  generation = carryGeneration_;
  // serve writes the carry fields only when wanted, so they stay unchanged between ready and this
  // reset.
  carryState_.store(kCarryIdle, std::memory_order_release);
  return true;
}

void Ahead::startAt(long long block, unsigned generation) {
  rendered_ = block * kBlockFrames;
  main_->restartAt(rendered_);
  cue_->restartAt(rendered_);
  // A generation of 0 is mapped to 1, since 0 means a slot being written.
  generation_ = generation == 0 ? 1 : generation;
  copyState(snapshots_[snapshotOf(block)], mixer_.state());
  started_ = true;
}

bool Ahead::readBlock(const Bus& bus, long long block, short* out, unsigned& generation) const {
  // Blocks outside 0..kMaxBlock are refused before any slot is touched.
  if (block < 0 || block > kMaxBlock) return false;
  const size_t s = slotOf(block);
  // A slot's generation answers only for the block it was rendered with.
  auto holds = [&](uint32_t g) {
    return blockGeneration_[s].load(std::memory_order_acquire) == g && blockOf_[s].load(std::memory_order_acquire) == block;
  };
  const uint32_t g = blockGeneration_[s].load(std::memory_order_acquire);
  // The bus must have written through the block's last frame, (block + 1) × 240.
  if (g == 0 || !holds(g) || bus.written() < (block + 1) * kBlockFrames) return false;
  // The second check after copying catches a slot re-rendered during the copy, which changes its
  // generation or block.
  if (!bus.readBlock(block, out) || !holds(g)) return false;
  generation = g;
  return true;
}

bool Ahead::levels(long long from, long long to, unsigned char* out) const {
  double sums[kLevelBytes] = {};
  int count = 0;
  // A negative from is clamped to 0; slots now holding a different block are skipped.
  for (long long n = std::max(from, 0LL); n <= to; ++n) {
    const size_t s = slotOf(n);
    if (blockOf_[s].load(std::memory_order_acquire) != n) continue;
    const uint64_t packed = blockLevels_[s].load(std::memory_order_acquire);
    // The block is checked again after loading the levels, so levels from a slot rewritten in
    // between are not counted.
    if (blockOf_[s].load(std::memory_order_acquire) != n) continue;
    // The levels are averaged as power and converted back to a byte from the root, not averaged
    // byte by byte.
    for (int b = 0; b < kLevelBytes; ++b) sums[b] += levelPower(static_cast<unsigned char>(packed >> (8 * b)));
    ++count;
  }
  for (int b = 0; b < kLevelBytes; ++b) {
    // With no known block every byte is 0 and the result is false.
    out[b] = count == 0 ? 0 : levelByte(static_cast<float>(std::sqrt(sums[b] / count)));
  }
  return count > 0;
}

}  // namespace solvane
