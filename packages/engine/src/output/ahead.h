#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "output/bus.h"
#include "output/carry_blob.h"

namespace solvane {

class Engine;
class Mixer;
struct State;

// The render-ahead stage: renders the engine in 240-frame blocks into the main and cue buses,
// up to 2 s ahead of what is being heard, keeps the engine state at the start of every block
// and, when inputs change, rewinds to the next unplayed block boundary and renders again from
// there. Every rewind starts a new generation so that stream readers can tell stale blocks.
// serve and renderBlock run on the one thread that renders; readBlock, levels and
// takeRewound on any thread.
class Ahead {
 public:
  static constexpr int kSnapshots = 512;
  static constexpr int kFarAhead = kRenderAheadFrames;  // 2 s
  static constexpr int kQuietFrames = 4800;  // 100 ms without input changes before rendering far ahead

  Ahead(Engine* engine, Bus* main, Bus* cue);
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // One callback of the output that drives the clock: `present` is the first frame it plays,
  // `ahead` the frames that must be ready beyond it, `extra` the frames it may render beyond
  // that within `budget` µs (negative: no limit); `now` is the monotonic time in µs.
  void serve(long long present, int ahead, int extra, double now, double budget);
  void renderBlock();
  void renderTo(long long frame);

  // A rendered block as 16-bit samples with the generation it was rendered with; false when
  // it is not (or no longer) available.
  bool readBlock(const Bus& bus, long long block, short* out, unsigned& generation) const;
  // The power average of the six level bytes over blocks from..to; false when none is known.
  bool levels(long long from, long long to, unsigned char* out) const;
  // The earliest block rendered again since the last call, once; -1 when none.
  long long takeRewound() { return rewound_.exchange(-1, std::memory_order_acq_rel); }

  // Carry, JVM threads (serialised by the caller). wantCarry asks the next serve for the state
  // of the first unplayed block; takeCarry takes it once it is there (false before).
  void wantCarry();
  bool takeCarry(State& state, CarriedTracks& tracks, long long& block, unsigned& generation);
  // While nothing renders: rendering continues from `block` with the engine's state as it is
  // now, with `generation`; nothing rendered before it is readable any more.
  void startAt(long long block, unsigned generation);

  long long rendered() const { return rendered_; }
  unsigned generation() const { return generation_; }

 private:
  void rewind(long long block);
  void takeCarrySnapshot(long long block);

  Mixer& mixer_;
  Bus* main_;
  Bus* cue_;
  // Copy-assigned on the render thread: State is plain data, so copies never allocate.
  //
  // Snapshots name tracks by raw pointer, without references. That is safe because a track
  // leaves the working state only when inputs are applied, at the block the stage rewinds to,
  // and is retired there (freed by a later collect on a JVM thread); the stage then restores
  // and publishes only snapshots of that block or later, each taken after the track left. A
  // snapshot that still names it belongs to a block before the present, never read again.
  std::unique_ptr<State[]> snapshots_;
  long long rendered_ = 0;
  long long lastChange_ = -(1LL << 62);
  unsigned generation_ = 1;
  bool started_ = false;
  std::atomic<uint32_t> blockGeneration_[kBusBlocks];
  std::atomic<uint64_t> blockLevels_[kBusBlocks];
  // The block whose generation and levels a slot holds; -1 while none.
  std::atomic<long long> blockOf_[kBusBlocks];
  std::atomic<long long> rewound_{-1};
  // Idle, wanted (a JVM thread asked), ready (serve filled the snapshot): the state orders the
  // hand-over of the snapshot and its block, generation and tracks.
  enum CarryState : int { kCarryIdle, kCarryWanted, kCarryReady };
  std::atomic<int> carryState_{kCarryIdle};
  std::unique_ptr<State> carrySnapshot_;
  long long carryBlock_ = 0;
  unsigned carryGeneration_ = 0;
  CarriedTracks carryTracks_;
  float scratch_[2][kBlockFrames * 2] = {};
};

}  // namespace solvane
