/*
 * Runs the configured device outputs and decides which one is the master. With an engine, the
 * master's callback renders the engine ahead through Ahead and plays the main and cue buses
 * directly. Every other output follows through Readers that read those buses against a timeline
 * mapping frames to monotonic time. Without an engine, blocks and times pushed from elsewhere fill
 * the buses and the timeline instead. lock_ guards configuration, healing, status and chirps;
 * pushLock_ guards pushes; carryLock_ orders wantCarry, takeCarry, hold and startFrom. rendering_
 * ensures only one thread renders at a time.
 */
#include "output/outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "core/engine.h"
#include "core/state.h"
#include "core/soft_clip.h"
#include "output/ahead.h"
#include "output/chirp.h"
#include "output/monotonic.h"

namespace solvane {

namespace {
// The buses keep the longest past a delayed output reads.
static_assert((Outputs::kMaxDelay + OutputSpec::kMaxPairDelay) * Outputs::kRate / 1000000 <= kLongestDelayFrames);
// Retired outputs are kept this long after closing before maintainLocked destroys them.
constexpr double kRetireMicros = 5000000;
// The shortest span over which an underrun rate is measured; shorter gaps keep the old baseline.
constexpr double kHealWindow = 500000;
// The shortest time between two reopens of the same glitching output.
constexpr double kHealPause = 20000000;
// Underruns per second at or above this count as a glitching window.
constexpr double kGlitchesPerSecond = 4;
// Pushed times beyond this (µs, some 30 years) are refused.
constexpr double kLatestPushTime = 1e15;
// Carry: the largest device callback the master renders for; how far the master may have
// written past a carried block for the echo tails (reaching back up to 8 s and 64 frames into
// 12 s lines) to be intact; the stream frames a start may name; how far beyond the carried
// block it may catch up (60 s); its rounds; how far above the sender's its generations start.
constexpr long long kMaxCallbackFrames = 8192;
constexpr long long kCarryReach = 4 * Outputs::kRate - 64;  // 12 s - (8 s + 64)
// startFrom refuses any start frame above this.
constexpr unsigned long long kLatestStartFrame = 0xF00000000000ULL;
constexpr double kLongestCatchUp = 60.0 * Outputs::kRate;
constexpr int kCatchUpRounds = 8;
constexpr unsigned kTakeOverGenerations = 1u << 20;

// The block a carry blob applies at, when it names one.
bool carriedBlock(const unsigned char* blob, size_t size, long long& block) {
  // False when the header cannot be read or its block lies outside 0..kMaxBlock, so a caller never
  // sees a negative block.
  CarryHeader header;
  if (!readCarryHeader(blob, size, header) || header.block < 0 || header.block > kMaxBlock) return false;
  block = header.block;
  return true;
}
}  // namespace

// Ahead exists only with an engine. Without one, this instance only takes pushed blocks, since
// pushBlock returns early whenever there is an engine.
Outputs::Outputs(Engine* engine, Backend* backend)
    : engine_(engine),
      backend_(backend),
      main_(engine == nullptr),
      cue_(engine == nullptr),
      ahead_(engine != nullptr ? std::make_unique<Ahead>(engine, &main_, &cue_) : nullptr) {}

// Closes and releases every output, fallback included.
Outputs::~Outputs() { stopAll(); }

// With no backend, the result is the placeholder Output, which never opens. The layout is applied
// here so the pair table is filled before any stream exists.
std::unique_ptr<Output> Outputs::make(const OutputSpec& spec) {
  std::unique_ptr<Output> output = backend_ != nullptr ? backend_->make(*this, spec) : std::make_unique<Output>(spec);
  output->setLayout(spec);
  return output;
}

// Any master pointer to the output is dropped before it moves into retired_. The output is
// destroyed after kRetireMicros, or at stopAll.
void Outputs::retire(std::unique_ptr<Output>& output, double now) {
  // Closing joins the device thread, so the output can be destroyed later without it.
  output->close();
  if (master_.load(std::memory_order_relaxed) == output.get()) master_.store(nullptr, std::memory_order_release);
  retired_.push_back({std::move(output), now});
}

// Keeps an existing output when its device and channel count match a spec, updating only its
// layout. Each existing output is moved out when matched, so it serves at most one spec. With two
// identical specs, the second gets a fresh output. Outputs left unmatched are retired, and new
// ones are made and opened.
void Outputs::configure(const std::vector<OutputSpec>& specs) {
  std::lock_guard<std::mutex> hold(lock_);
  const double now = monotonicMicros();
  std::vector<std::unique_ptr<Output>> next(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    for (auto& existing : outputs_) {
      if (existing && existing->device() == specs[i].device && existing->channels() == specs[i].channels) {
        existing->setLayout(specs[i]);
        next[i] = std::move(existing);
        break;
      }
    }
  }
  // Only outputs not moved into next are still non-null here.
  for (auto& existing : outputs_) {
    if (existing) retire(existing, now);
  }
  for (size_t i = 0; i < specs.size(); ++i) {
    if (next[i]) continue;
    next[i] = make(specs[i]);
    // A failed open is not an error here: maintainLocked reopens every output that is not running,
    // now and on each maintain.
    next[i]->open();
  }
  outputs_ = std::move(next);
  maintainLocked(now);
}

// Healing runs first, so an output it closes and reopens is already in place when the master is
// chosen.
void Outputs::maintain() {
  std::lock_guard<std::mutex> hold(lock_);
  const double now = monotonicMicros();
  healLocked(now);
  maintainLocked(now);
}

// Measures each running output's underrun rate over windows of at least kHealWindow. Three windows
// in a row at kGlitchesPerSecond or more trigger a close and reopen, if kHealPause has passed
// since the last one. For example, a count going from 100 to 103 over 0.5 s is 6 per second, which
// raises the streak.
void Outputs::healLocked(double now) {
  auto watch = [&](Output& o) {
    if (!o.running()) return;
    const int count = o.underruns.load(std::memory_order_relaxed);
    // -1 means the backend has not reported yet.
    if (count < 0) return;
    // The first known count only sets the baseline.
    if (o.healCount < 0) {
      o.healCount = count;
      o.healTime = now;
      return;
    }
    const double elapsed = now - o.healTime;
    if (elapsed < kHealWindow) return;
    const double perSecond = (count - o.healCount) / (elapsed / 1000000);
    // Any quiet window resets the streak to 0.
    o.healStreak = perSecond >= kGlitchesPerSecond ? o.healStreak + 1 : 0;
    o.healCount = count;
    o.healTime = now;
    if (o.healStreak <= 2 || now - o.lastHeal < kHealPause) return;
    char message[96];
    std::snprintf(message, sizeof message, "output %d keeps glitching (%d underruns): reopening", o.device(), count);
    backend_->warn(message);
    // The master pointer is cleared before closing, so maintainLocked picks a master again
    // afterwards.
    if (master_.load(std::memory_order_relaxed) == &o) master_.store(nullptr, std::memory_order_release);
    o.close();
    o.open();
    o.lastHeal = now;
  };
  for (auto& o : outputs_) watch(*o);
  if (fallback_) watch(*fallback_);
}

// Destroys retired outputs past kRetireMicros and reopens every output that has stopped. With an
// engine, it then settles the master. A running configured master is kept. Otherwise the first
// running output at the engine rate takes over and retires the fallback. Failing that, a
// default-device stereo fallback is made and used if it opens at that rate. Every change of master
// sets resetClock_, so the next render invalidates the smoothed clock.
void Outputs::maintainLocked(double now) {
  std::erase_if(retired_, [&](const Retired& r) { return now - r.time > kRetireMicros; });
  for (auto& o : outputs_) {
    if (o->running()) continue;
    if (master_.load(std::memory_order_relaxed) == o.get()) master_.store(nullptr, std::memory_order_release);
    o->close();
    o->open();
  }
  if (engine_ == nullptr) return;

  Output* master = master_.load(std::memory_order_relaxed);
  // A fallback master is replaced as soon as any configured output runs at the engine rate.
  if (master != nullptr && master->running() && master != fallback_.get()) return;
  for (auto& o : outputs_) {
    if (!o->running() || o->rate() != kRate) continue;
    if (fallback_) retire(fallback_, now);
    master_.store(o.get(), std::memory_order_release);
    resetClock_.store(true, std::memory_order_release);
    return;
  }
  if (fallback_ && master == fallback_.get() && fallback_->running()) return;
  // Without a backend the fallback is a placeholder that never opens, so a new one would change
  // nothing.
  if (backend_ == nullptr && fallback_) return;

  // The master is cleared before the old fallback is retired, so no callback takes a closed output
  // as master.
  master_.store(nullptr, std::memory_order_release);
  if (fallback_) retire(fallback_, now);
  fallback_ = make(OutputSpec{0, 2, {}});
  if (fallback_->open() && fallback_->rate() == kRate) {
    master_.store(fallback_.get(), std::memory_order_release);
    resetClock_.store(true, std::memory_order_release);
  }
}

// One Status per configured output, then the fallback with device -1. A rendering master reports
// no reader lag. Other outputs report the largest lag and peak over their active slots. Exchanging
// each peak with kNoPeak means a peak is reported only once.
std::vector<Outputs::Status> Outputs::status() {
  std::lock_guard<std::mutex> hold(lock_);
  const Output* master = master_.load(std::memory_order_acquire);
  std::vector<Status> result;
  for (auto& o : outputs_) {
    Status s{o->device(), o->resolvedDevice.load(), o->running(), master == o.get(), o->latency.load()};
    if (engine_ != nullptr && s.master) {
      result.push_back(s);
      continue;
    }
    for (int slot = 0; slot < Output::kSlots; ++slot) {
      if (!o->slotActive[slot].load(std::memory_order_relaxed)) continue;
      Reader& r = o->readers[slot];
      s.lag = std::max(s.lag, r.lag.load(std::memory_order_relaxed));
      s.peakLag = std::max(s.peakLag, r.peakLag.exchange(Reader::kNoPeak, std::memory_order_relaxed));
    }
    result.push_back(s);
  }
  if (fallback_) {
    result.push_back(Status{-1, fallback_->resolvedDevice.load(), fallback_->running(), master == fallback_.get(),
                            fallback_->latency.load()});
  }
  return result;
}

// Starts a chirp on the first pair, of the first output with this device, whose first channel
// matches. The seed is stored before the start frame, which is released, so a device thread that
// acquires the start also sees the seed. False when no pair matches.
bool Outputs::chirp(int device, int channel, long long frame, unsigned seed) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& o : outputs_) {
    if (o->device() != device) continue;
    const int count = o->pairCount.load(std::memory_order_acquire);
    for (int p = 0; p < count; ++p) {
      if (PairRoute::of(o->pairCodes[p].load(std::memory_order_relaxed)).channel != channel) continue;
      o->chirpSeed[p].store(seed, std::memory_order_relaxed);
      o->chirpStart[p].store(frame, std::memory_order_release);
      return true;
    }
  }
  return false;
}

// Maps a monotonic time to a frame on the timeline: heard = f + rate × (time − t) / 1e6. For
// example, f = 48000, t = 1 s, rate 48000 and time 1.5 s give frame 72000. The block is capped one
// below the live frame's block, and the ten blocks ending at it are read. Fails before any
// timeline exists, or for a time before frame 0.
bool Outputs::levels(double time, unsigned char* out) const {
  long long f = 0;
  double t = 0;
  double rate = 0;
  if (!ahead_ || !timeline_.get(f, t, rate)) return false;
  const double heard = rate * (time - t) / 1000000 + static_cast<double>(f);
  if (!std::isfinite(heard) || heard < 0) return false;
  const long long block = std::min(static_cast<long long>(heard) / kBlockFrames, liveFrame() / kBlockFrames - 1);
  return ahead_->levels(block - 9, block, out);
}

// Non-finite gains become 1 and others are clamped to 0..1. The step is per frame, so a full 0→1
// ramp lasts `seconds`. A step of 2 exceeds any gap inside 0..1, so the gain jumps within one
// frame.
void Outputs::setGain(float gain, double seconds) {
  gainTarget_.store(std::isfinite(gain) ? std::clamp(gain, 0.0f, 1.0f) : 1.0f, std::memory_order_relaxed);
  gainStep_.store(seconds > 0 ? static_cast<float>(1 / (seconds * kRate)) : 2.0f, std::memory_order_relaxed);
}

// NaN, infinite, zero and negative delays all become 0; larger ones are capped at kMaxDelay.
void Outputs::setDelay(double micros) {
  delay_.store(std::isfinite(micros) && micros > 0 ? std::min(micros, kMaxDelay) : 0, std::memory_order_relaxed);
}

void Outputs::stopAll() {
  // The retired outputs are swapped into this local, so they are destroyed after lock_ is
  // released; closing has already joined their device threads.
  std::vector<Retired> doomed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const double now = monotonicMicros();
    for (auto& o : outputs_) retire(o, now);
    if (fallback_) retire(fallback_, now);
    master_.store(nullptr, std::memory_order_release);
    outputs_.clear();
    doomed.swap(retired_);
  }
}

// Source 0 is the main bus and 1 the cue bus. The time is when the block's first frame is heard, t
// + (block × kBlockFrames − f) / rate seconds. It fails without Ahead, for an unknown source, for
// an unavailable block or before the timeline is set.
bool Outputs::readBlock(int source, long long block, short* out, double& time, unsigned& generation) const {
  if (!ahead_ || (source != 0 && source != 1)) return false;
  if (!ahead_->readBlock(bus(source), block, out, generation)) return false;
  long long f = 0;
  double t = 0;
  double rate = 0;
  if (!timeline_.get(f, t, rate)) return false;
  time = static_cast<double>(block * kBlockFrames - f) * 1000000 / rate + t;
  return true;
}

void Outputs::pushBlock(int source, long long block, unsigned generation, double time, const short* samples) {
  // The negated comparison also refuses a NaN time.
  if (engine_ != nullptr || (source != 0 && source != 1) || block < 0 || !(std::fabs(time) <= kLatestPushTime)) {
    return;
  }
  std::lock_guard<std::mutex> hold(pushLock_);
  Bus& target = source == 1 ? cue_ : main_;
  if (!target.writeBlock(block, generation, samples)) return;
  const bool first = lastPushedBlock_ < 0;
  // A block earlier than the latest one is accepted only with a newer generation. A block at or
  // after it is refused only with an older generation. Either way, the buses have already taken
  // the samples.
  if (!first && block < lastPushedBlock_) {
    // Only a newer generation (a rewind on the sender) may move the timeline back.
    if (!olderGeneration(lastPushedGeneration_, generation)) return;
  } else {
    if (!first && olderGeneration(generation, lastPushedGeneration_)) return;
    // lastPushedBlock_ never decreases, even when a newer generation rewinds the timeline.
    lastPushedBlock_ = std::max(lastPushedBlock_, block);
  }
  lastPushedGeneration_ = generation;
  // The timeline is anchored at the block's first frame and the pushed time.
  timeline_.set(block * kBlockFrames, time, kRate);
}

void Outputs::wantCarry() {
  if (!ahead_) return;
  std::lock_guard<std::mutex> lock(carryLock_);
  ahead_->wantCarry();
}

// Returns an empty blob when Ahead has no carry ready. It also returns empty when the master may
// already have written far enough past the carried block to overwrite the echo tails it needs.
std::vector<unsigned char> Outputs::takeCarry() {
  if (!ahead_) return {};
  std::lock_guard<std::mutex> lock(carryLock_);
  auto state = std::make_unique<State>();
  CarriedTracks tracks;
  long long block = 0;
  unsigned generation = 0;
  if (!ahead_->takeCarry(*state, tracks, block, generation)) return {};
  std::vector<unsigned char> blob = engine_->carry(*state, tracks, block, generation);
  // The echo lines are rings the master keeps writing, up to 2 s ahead of what it plays: the
  // tails (reaching back at most 8 s) were intact only if the writing stayed a lap behind them.
  const long long written = liveFrame() + Ahead::kFarAhead + kMaxCallbackFrames;
  // written is the furthest frame the master may have reached: the live frame plus the most Ahead
  // renders ahead plus one largest callback.
  if (written - block * kBlockFrames >= kCarryReach) return {};
  return blob;
}

// After this returns, no callback renders or plays the master's buses: serve checks held_ only
// after winning rendering_, so a held master callback stays silent. Only a successful startFrom
// clears held_.
void Outputs::hold() {
  if (!ahead_) return;
  std::lock_guard<std::mutex> lock(carryLock_);
  held_.store(true);
  while (rendering_.load()) std::this_thread::yield();
}

// Needs a prior hold; every failure returns -1 and leaves the engine held. The target frame is
// start + (now + lead − time) × rate / 1e6. For example, start 1000, rate 48000, and now + lead
// half a second past time give 25000. After installing the carry, rendering repeats toward the
// block boundary at or after the target. It repeats because rendering takes time and the target
// moves on; it stops after eight rounds, once caught up, or when the target runs over a minute
// ahead.
long long Outputs::startFrom(const unsigned char* blob, size_t size, double shift, unsigned long long frame,
                             double time, double rate, double lead) {
  std::lock_guard<std::mutex> lock(carryLock_);
  if (!ahead_ || !held_.load() || !(rate > 0) || !std::isfinite(rate) || !std::isfinite(shift) ||
      !std::isfinite(time) || !std::isfinite(lead) || frame > kLatestStartFrame) {
    return -1;
  }
  // Held: once a callback in progress is done, this thread is the only one that renders.
  while (rendering_.load()) std::this_thread::yield();
  // The mixer's inputs are applied up to now before any frame is rendered from the carry.
  Mixer& mixer = engine_->mixer(AudioThread{});
  mixer.applyInputs(monotonicMicros());

  const auto start = static_cast<double>(frame);
  auto target = [&] { return (monotonicMicros() + lead - time) * rate / 1000000 + start; };
  // Refused before anything is installed: a target that is no frame, or more than a minute past
  // the blob's block.
  long long carried = 0;
  if (!carriedBlock(blob, size, carried)) return -1;
  const double first = target();
  if (!std::isfinite(first) || first - static_cast<double>(carried * kBlockFrames) > kLongestCatchUp) return -1;

  long long block = 0;
  unsigned generation = 0;
  if (!engine_->takeCarry(blob, size, shift, block, generation)) return -1;
  // Generations start kTakeOverGenerations above the carried one.
  ahead_->startAt(block, generation + kTakeOverGenerations);
  for (int round = 0; round < kCatchUpRounds; ++round) {
    const double t = round == 0 ? first : target();
    if (!std::isfinite(t) || t - static_cast<double>(block * kBlockFrames) > kLongestCatchUp) break;
    // The target rounds up to a block boundary and never falls below the carried block's start.
    const long long head = std::max(block, static_cast<long long>(std::ceil(t / kBlockFrames))) * kBlockFrames;
    if (ahead_->rendered() >= head) break;
    ahead_->renderTo(head);
  }
  const long long r = ahead_->rendered();
  frame_.store(r, std::memory_order_release);
  // startTime_ is when frame r should be heard. The next render turns it into the global delay
  // through startPending_.
  startTime_.store((static_cast<double>(r) - start) * 1000000 / rate + time, std::memory_order_relaxed);
  startPending_.store(true, std::memory_order_release);
  resetClock_.store(true, std::memory_order_release);
  held_.store(false);
  return r;
}

// Whole blocks present in both buses.
long long Outputs::blocksReady() const { return std::min(main_.written(), cue_.written()) / kBlockFrames; }

// -1 without Ahead.
long long Outputs::takeRewound() { return ahead_ ? ahead_->takeRewound() : -1; }

// One device callback: clears the buffer and records the latency in ms, with present never before
// now. It then snapshots the pair table; the acquire pairs with setLayout's release of the count.
// After binding the slots, it renders as master only if there is an engine, this output is the
// master and it wins rendering_. Otherwise it reads as a follower. Shared channels are then
// soft-clipped and gain applied.
void Outputs::serve(Output& output, float* buffer, int frames, double now, double present) {
  const int channels = output.channels();
  std::fill(buffer, buffer + static_cast<size_t>(frames) * static_cast<size_t>(channels), 0.0f);
  present = std::max(present, now);
  output.latency.store((present - now) / 1000, std::memory_order_relaxed);

  int codes[Output::kMaxPairs];
  int delays[Output::kMaxPairs];
  const int count = std::min(output.pairCount.load(std::memory_order_acquire), Output::kMaxPairs);
  for (int p = 0; p < count; ++p) {
    codes[p] = output.pairCodes[p].load(std::memory_order_relaxed);
    delays[p] = output.pairDelays[p].load(std::memory_order_relaxed);
  }
  output.slots(codes, count);

  if (engine_ != nullptr && master_.load(std::memory_order_acquire) == &output && !rendering_.exchange(true)) {
    if (!held_.load()) {
      // Skipped while held, so the master's buffer stays zero.
      const long long e = render(frames, now, present);
      playMaster(output, buffer, frames, e, codes, delays, count);
    }
    rendering_.store(false, std::memory_order_release);
  } else {
    playFollowing(output, buffer, frames, present, codes, delays, count);
  }
  mixShared(output, buffer, frames, codes, count);
  applyGain(output, buffer, frames);
}

// Renders frames from frame_ onward and advances frame_ by the callback's length. It updates the
// smoothed clock for frame e, and sets the timeline so frame e is heard at the smoothed time plus
// the global delay. When a start is pending, the delay is first set so frame e lands at
// startTime_, clamped to 0..kMaxDelay.
long long Outputs::render(int frames, double now, double present) {
  if (resetClock_.exchange(false, std::memory_order_acq_rel)) clock_.invalidate();
  const long long e = frame_.load(std::memory_order_relaxed);
  // The extra four-callback margin is asked for only while streaming.
  ahead_->serve(e, frames, streaming_.load(std::memory_order_relaxed) ? 4 * frames : 0, now,
                frames * 0.25 * 1000000 / kRate);
  frame_.store(e + frames, std::memory_order_release);
  const double smoothed = clock_.update(e, present, kRate);
  if (startPending_.exchange(false, std::memory_order_acquire)) {
    setDelay(std::clamp(startTime_.load(std::memory_order_relaxed) - smoothed, 0.0, kMaxDelay));
  }
  const double heard = smoothed + delay();
  timeline_.set(e, heard, kRate);
  // Reported in µs, clamped to 0..5 s.
  engine_->setOutputLatency(std::round(std::clamp(heard - now, 0.0, 5000000.0)));
  started_.store(true, std::memory_order_release);
  return e;
}

// Each pair plays the bus frames e − d through e − d + frames − 1, where d is its own delay plus
// the global delay in frames, never negative. If its slot served the same code with another delay,
// each frame blends the old read point into the new one with weight k / frames. For example, from
// d0 = 100 to d = 0 over 256 frames, frame 128 is half of each. Pairs are summed into the buffer.
void Outputs::playMaster(Output& output, float* buffer, int frames, long long e, const int* codes, const int* delays,
                         int count) {
  const int channels = output.channels();
  const double globalDelay = delay();
  for (int p = 0; p < count; ++p) {
    const PairRoute route = PairRoute::of(codes[p]);
    const int channel = route.channel;
    // A pair whose second channel does not exist on the device is skipped.
    if (channel + 1 >= channels) continue;
    const Bus& source = bus(route.source);
    const int s = output.pairSlot[p];
    const long long d = std::max(0LL, std::llround((delays[p] + globalDelay) * kRate / 1000000));
    // A slot that served another code, or none yet, starts directly at the new delay.
    const long long d0 =
        output.slotCode[s] == codes[p] && output.slotDelayFrames[s] >= 0 ? output.slotDelayFrames[s] : d;
    output.slotCode[s] = codes[p];
    output.slotDelayFrames[s] = d;
    const long long chirpStart = output.chirpStart[p].load(std::memory_order_acquire);
    const unsigned seed = output.chirpSeed[p].load(std::memory_order_relaxed);
    auto sample = [&](long long f, float& left, float& right) {
      // Frames the bus lacks play as silence before any chirp is added.
      if (!source.frame(f, left, right)) left = right = 0;
      if (chirpStart >= 0) {
        const float c = chirpSample(seed, f - chirpStart);
        left += c;
        right += c;
      }
    };
    for (int k = 1; k <= frames; ++k) {
      float left = 0;
      float right = 0;
      sample(e - d - 1 + k, left, right);
      if (d0 != d) {
        // A changed delay moves linearly from the old read point to the new one.
        float oldLeft = 0;
        float oldRight = 0;
        sample(e - d0 - 1 + k, oldLeft, oldRight);
        const float w = static_cast<float>(k) / static_cast<float>(frames);
        left = oldLeft + (left - oldLeft) * w;
        right = oldRight + (right - oldRight) * w;
      }
      float* frame = buffer + static_cast<size_t>(k - 1) * static_cast<size_t>(channels);
      frame[channel] += left;
      frame[channel + 1] += right;
    }
  }
}

// Each pair plays through its slot's Reader at present minus its own delay. A slot taking a new
// code resets its reader. A changed delay sets settle, except on the slot's first delay, which is
// still kNoDelay.
void Outputs::playFollowing(Output& output, float* buffer, int frames, double present, const int* codes,
                            const int* delays, int count) {
  const int channels = output.channels();
  // Never play what may still be rewound. A rewind starts at the first block boundary at or after
  // the frame the master plays next, and the master renders at least up to that boundary, so every
  // frame before it is final: the followers may read up to there, not only what the master has
  // consumed (that would keep them up to a device period behind it).
  const long long limit =
      engine_ != nullptr ? (liveFrame() + kBlockFrames - 1) / kBlockFrames * kBlockFrames : -1;
  for (int p = 0; p < count; ++p) {
    const PairRoute route = PairRoute::of(codes[p]);
    const int channel = route.channel;
    if (channel + 1 >= channels) continue;
    const int s = output.pairSlot[p];
    Reader& reader = output.readers[s];
    if (output.slotCode[s] != codes[p]) {
      reader.reset();
      output.slotCode[s] = codes[p];
    }
    if (delays[p] != output.slotDelay[s]) {
      if (output.slotDelay[s] != Output::kNoDelay) reader.settle = true;
      output.slotDelay[s] = delays[p];
    }
    reader.read(bus(route.source), timeline_, present - delays[p], output.rate(), buffer, frames, channels, channel,
                limit, output.chirpStart[p].load(std::memory_order_acquire),
                output.chirpSeed[p].load(std::memory_order_relaxed));
  }
}

// Soft-clips a channel pair only when two or more pairs write the same first channel. It does so
// once, at the first of those pairs; channels with a single writer are left untouched.
void Outputs::mixShared(const Output& output, float* buffer, int frames, const int* codes, int count) const {
  const int channels = output.channels();
  for (int p = 0; p < count; ++p) {
    const int channel = PairRoute::of(codes[p]).channel;
    if (channel + 1 >= channels) continue;
    bool firstOfChannel = true;
    int writers = 0;
    for (int q = 0; q < count; ++q) {
      if (PairRoute::of(codes[q]).channel != channel) continue;
      if (q < p) firstOfChannel = false;
      ++writers;
    }
    if (!firstOfChannel || writers < 2) continue;
    for (int k = 0; k < frames; ++k) {
      float* frame = buffer + static_cast<size_t>(k) * static_cast<size_t>(channels);
      frame[channel] = softClip(frame[channel]);
      frame[channel + 1] = softClip(frame[channel + 1]);
    }
  }
}

// An output's first callback, with gain -1, starts at the target. At unity with a unity target
// nothing is scaled. Otherwise the gain moves by at most one step per frame toward the target. It
// is kept on the output, so a ramp continues across callbacks.
void Outputs::applyGain(Output& output, float* buffer, int frames) const {
  const float target = gainTarget_.load(std::memory_order_relaxed);
  const float step = gainStep_.load(std::memory_order_relaxed);
  float g = output.gain < 0 ? target : output.gain;
  if (g == 1 && target == 1) {
    output.gain = 1;
    return;
  }
  const int channels = output.channels();
  for (int k = 0; k < frames; ++k) {
    g = g < target ? std::min(target, g + step) : std::max(target, g - step);
    float* frame = buffer + static_cast<size_t>(k) * static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c) frame[c] *= g;
  }
  output.gain = g;
}

}  // namespace solvane
