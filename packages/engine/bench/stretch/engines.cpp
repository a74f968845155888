/*
 * Puts each compared stretcher behind Stretcher::block, which fills the next kBlock interleaved
 * stereo frames per call. make picks the stretcher for an Engine value. play builds one, calls
 * block until the requested length is reached, and records the thread CPU time of each call in a
 * Take. Every stretcher reads the Material's 16-bit interleaved samples, scaled to ±1, with
 * silence past the end.
 */
#include "engines.h"

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/track.h"
#include "stretch/shifter.h"

namespace stretch_bench {

namespace {

// Thread CPU time, so time spent waiting for a core is not counted.
double cpuMicros() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Frames past the end read as silence, so stretchers that read ahead of their output can keep
// being fed.
float sample(const Material& m, long long frame, int channel) {
  return frame < m.frames() ? static_cast<float>(m.pcm[2 * static_cast<size_t>(frame) + static_cast<size_t>(channel)]) / 32768
                            : 0.0f;
}

class Stretcher {
 public:
  virtual ~Stretcher() = default;
  // The next kBlock frames, interleaved stereo.
  virtual void block(float* out) = 0;
};

// Ours reads the track by position, as a deck does, and plays at the engine's rate.
class Ours : public Stretcher {
 public:
  // Speed and pitch are rescaled because this stretcher plays at kEngineRate: a 44100 Hz source at
  // tempo 1 gives speed 0.91875 source frames per output frame.
  Ours(const Material& m, const Case& c)
      : track_(solvane::Track::create(m.frames(), m.rate, 0, 0)),
        shifter_(std::make_unique<solvane::Shifter>()),
        state_(std::make_unique<solvane::ShiftState>()),
        speed_(c.tempo * m.rate / kEngineRate),
        pitch_(c.pitch * m.rate / kEngineRate) {
    track_->append(m.pcm.data(), m.frames());
    track_->finish();
    src_.samples = track_->samples();
    src_.trackId = track_->id();
    src_.last = track_->filled() - 1;
  }
  ~Ours() override { track_->release(); }

  void block(float* out) override {
    // Primed once, at position 0, before the first frame.
    if (!primed_) {
      shifter_->prime(*state_, src_, position_, speed_, pitch_);
      primed_ = true;
    }
    // The position advances by a fractional speed_ source frames per output frame.
    for (int n = 0; n < kBlock; ++n, position_ += speed_) {
      shifter_->next(*state_, src_, position_, speed_, pitch_, out[2 * n], out[2 * n + 1]);
    }
  }

 private:
  solvane::Track* track_;
  std::unique_ptr<solvane::Shifter> shifter_;
  std::unique_ptr<solvane::ShiftState> state_;
  solvane::ShiftSource src_;
  double speed_, pitch_;
  double position_ = 0;
  bool primed_ = false;
};

class RubberBandPeer : public Stretcher {
 public:
  RubberBandPeer(const Material& m, const Case& c, bool finer)
      : m_(m),
        rb_(static_cast<size_t>(m.rate), 2,
            RubberBand::RubberBandStretcher::OptionProcessRealTime |
                (finer ? RubberBand::RubberBandStretcher::OptionEngineFiner
                       : RubberBand::RubberBandStretcher::OptionEngineFaster)) {
    // The library's time ratio is output length over input length, the inverse of tempo: tempo
    // 1.25 gives 0.8.
    rb_.setTimeRatio(1 / c.tempo);
    rb_.setPitchScale(c.pitch);
    // Padded and trimmed as the library asks, so that output starts with the source's start.
    pad_ = static_cast<long long>(rb_.getPreferredStartPad());
    skip_ = static_cast<long long>(rb_.getStartDelay());
  }

  void block(float* out) override {
    // Input is fed until the output covers this block plus the start delay still to drop. The
    // floor of 64 frames keeps each pass feeding input even when the library asks for none.
    while (rb_.available() < kBlock + skip_) {
      const size_t n = std::max<size_t>(rb_.getSamplesRequired(), 64);
      in_[0].resize(n);
      in_[1].resize(n);
      for (size_t i = 0; i < n; ++i, ++at_) {
        in_[0][i] = at_ < pad_ ? 0.0f : sample(m_, at_ - pad_, 0);
        in_[1][i] = at_ < pad_ ? 0.0f : sample(m_, at_ - pad_, 1);
      }
      const float* in[2] = {in_[0].data(), in_[1].data()};
      rb_.process(in, n, false);
    }
    // The start delay is dropped in chunks of at most kBlock, the size of the scratch buffers. A
    // delay of 1000 goes as 240, 240, 240, 240, 40. After the first block skip_ stays 0.
    for (; skip_ > 0; skip_ -= std::min<long long>(skip_, kBlock)) {
      float* drop[2] = {outL_, outR_};
      rb_.retrieve(drop, static_cast<size_t>(std::min<long long>(skip_, kBlock)));
    }
    float* o[2] = {outL_, outR_};
    rb_.retrieve(o, kBlock);
    for (int n = 0; n < kBlock; ++n) {
      out[2 * n] = outL_[n];
      out[2 * n + 1] = outR_[n];
    }
  }

 private:
  const Material& m_;
  RubberBand::RubberBandStretcher rb_;
  long long pad_ = 0, skip_ = 0, at_ = 0;
  std::vector<float> in_[2];
  float outL_[kBlock], outR_[kBlock];
};

class SoundTouchPeer : public Stretcher {
 public:
  SoundTouchPeer(const Material& m, const Case& c) : m_(m) {
    st_.setSampleRate(static_cast<unsigned>(m.rate));
    st_.setChannels(2);
    st_.setTempo(c.tempo);
    st_.setPitch(c.pitch);
  }

  void block(float* out) override {
    // Input goes in 256-frame chunks until at least kBlock frames are ready. No start delay is
    // trimmed here.
    while (st_.numSamples() < kBlock) {
      float in[2 * 256];
      for (int i = 0; i < 256; ++i, ++at_) {
        in[2 * i] = sample(m_, at_, 0);
        in[2 * i + 1] = sample(m_, at_, 1);
      }
      st_.putSamples(in, 256);
    }
    st_.receiveSamples(out, kBlock);
  }

 private:
  const Material& m_;
  soundtouch::SoundTouch st_;
  long long at_ = 0;
};

class Unprocessed : public Stretcher {
 public:
  Unprocessed(const Material& m, const Case& c) : m_(m) {
    // Throws unless tempo and pitch are both 1, so this source serves only as the reference.
    if (c.tempo != 1 || c.pitch != 1) throw std::invalid_argument("the unprocessed source neither stretches nor shifts");
  }

  void block(float* out) override {
    for (int n = 0; n < kBlock; ++n, ++at_) {
      out[2 * n] = sample(m_, at_, 0);
      out[2 * n + 1] = sample(m_, at_, 1);
    }
  }

 private:
  const Material& m_;
  long long at_ = 0;
};

std::unique_ptr<Stretcher> make(Engine e, const Material& m, const Case& c) {
  switch (e) {
    case Engine::kOurs: return std::make_unique<Ours>(m, c);
    case Engine::kR2: return std::make_unique<RubberBandPeer>(m, c, false);
    case Engine::kR3: return std::make_unique<RubberBandPeer>(m, c, true);
    case Engine::kSoundTouch: return std::make_unique<SoundTouchPeer>(m, c);
    case Engine::kUnprocessed: return std::make_unique<Unprocessed>(m, c);
  }
  // Reached only for a value outside the enum.
  return nullptr;
}

}  // namespace

const char* nameOf(Engine e) {
  switch (e) {
    case Engine::kOurs: return "ours";
    case Engine::kR2: return "RB R2";
    case Engine::kR3: return "RB R3";
    case Engine::kSoundTouch: return "SoundTouch";
    case Engine::kUnprocessed: return "source";
  }
  return "?";
}

double Take::realTime() const {
  double micros = 0;
  for (const double t : blockMicros) micros += t;
  // Seconds played over summed CPU seconds. For example, 480000 frames at 48000 is 10 s; at 50000
  // µs of CPU time this gives 200.
  return static_cast<double>(frames()) / rate / (micros / 1e6);
}

Take play(Engine e, const Material& m, const Case& c, double seconds) {
  Take take;
  take.rate = e == Engine::kOurs ? kEngineRate : m.rate;
  // The length is rounded to whole blocks: 10 s at 44100 is 1837.5 blocks, which rounds to 1838.
  const long long blocks = std::lround(seconds * take.rate / kBlock);
  take.x.resize(static_cast<size_t>(blocks * kBlock * 2));
  take.blockMicros.resize(static_cast<size_t>(blocks));
  const std::unique_ptr<Stretcher> s = make(e, m, c);
  for (long long b = 0; b < blocks; ++b) {
    // Only block() is timed. Building the stretcher, including the track copy for ours, is left
    // outside the measurement.
    const double t0 = cpuMicros();
    s->block(take.x.data() + b * kBlock * 2);
    take.blockMicros[static_cast<size_t>(b)] = cpuMicros() - t0;
  }
  return take;
}

}  // namespace stretch_bench
