// The engine's sound, bit for bit: a corpus of scenarios played through commands and controls,
// each hashed over every rendered sample (main and cue), every level and every deck's reported
// position and speeds. The hashes were recorded from the engine as it sounds now; a change that
// alters any of them changes what users hear, and must say so by recording them anew.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_thread_for_tests.h"
#include "core/controls.h"
#include "core/engine.h"
#include "core/track.h"
#include "output/outputs.h"
#include "output/virtual_device.h"

namespace solvane::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStart = 10e6;  // monotonic µs of the first block

// FNV-1a over the bytes of what the engine gives back.
class Hash {
 public:
  template <class T>
  void add(const T& value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (unsigned char b : bytes) value_ = (value_ ^ b) * 0x100000001b3ULL;
  }
  void add(const float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) add(values[i]);
  }
  uint64_t value() const { return value_; }

 private:
  uint64_t value_ = 0xcbf29ce484222325ULL;
};

// Deterministic material: a chord with clicks on the beat, a noisy bass line, and a track with
// three stems.
std::vector<int16_t> make(long long frames, const std::function<double(long long, int)>& gen) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (long long i = 0; i < frames; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      pcm[static_cast<size_t>(2 * i + ch)] = static_cast<int16_t>(std::lrint(std::clamp(gen(i, ch), -1.0, 1.0) * 32767));
    }
  }
  return pcm;
}

Track* finished(long long frames, int rate, double bpm, double firstBeatMs,
                const std::function<double(long long, int)>& gen) {
  Track* t = Track::create(frames, rate, bpm, firstBeatMs);
  const std::vector<int16_t> pcm = make(frames, gen);
  t->append(pcm.data(), frames);
  t->finish();
  return t;
}

double chord(long long i, int ch, int rate, double bpm) {
  const double t = static_cast<double>(i) / rate;
  const long long beat = std::llround(rate * 60 / bpm);
  const double click = i % beat < 64 ? 0.5 * std::exp(-static_cast<double>(i % beat) / 12.0) : 0.0;
  return 0.2 * std::sin(2 * kPi * 220 * t) + 0.15 * std::sin(2 * kPi * (330 + 2 * ch) * t) +
         0.05 * std::sin(2 * kPi * 5000 * t) + click;
}

double bassAndNoise(long long i, int ch) {
  uint64_t z = static_cast<uint64_t>(i * 2 + ch) * 6364136223846793005ULL + 1442695040888963407ULL;
  z ^= z >> 29;
  const double noise = static_cast<double>(z % 20001) / 10000.0 - 1.0;
  return 0.35 * std::sin(2 * kPi * 55 * static_cast<double>(i) / 44100) + 0.08 * noise;
}

// Plays the engine as the render-ahead stage does, one render call at a time, and hashes what
// comes back.
class Player {
 public:
  Player() : engine_(std::make_unique<Engine>(48000)) {}
  ~Player() {
    engine_.reset();
    for (Track* t : tracks_) t->release();
  }

  Engine& engine() { return *engine_; }
  Track* own(Track* t) {
    tracks_.push_back(t);
    return t;
  }
  Track* chordTrack(double bpm = 120, long long seconds = 20) {
    return own(finished(48000 * seconds, 48000, bpm, 0, [bpm](long long i, int ch) { return chord(i, ch, 48000, bpm); }));
  }
  Track* bassTrack(long long seconds = 20) {
    return own(finished(44100 * seconds, 44100, 126, 100, bassAndNoise));
  }
  // 48 kHz at 124 bpm with stems 0-2: a bass, a chord and clicks; the main track is their sum.
  Track* stemmedTrack(long long seconds = 20) {
    auto stem = [](int k) {
      return [k](long long i, int ch) {
        const double t = static_cast<double>(i) / 48000;
        if (k == 0) return 0.3 * std::sin(2 * kPi * 62 * t);
        if (k == 1) return 0.2 * std::sin(2 * kPi * (440 + ch) * t);
        return i % 23226 < 48 ? 0.4 : 0.0;
      };
    };
    Track* main = own(finished(48000 * seconds, 48000, 124, 0, [&](long long i, int ch) {
      return stem(0)(i, ch) + stem(1)(i, ch) + stem(2)(i, ch);
    }));
    main->expectStems(0b111);
    for (int k = 0; k < 3; ++k) main->attachStem(k, own(finished(48000 * seconds, 48000, 124, 0, stem(k))));
    return main;
  }

  // One render call of `frames`, taking what waits at its start.
  void render(int frames) {
    Mixer& mixer = mixerOf(*engine_);
    const double now = kStart + static_cast<double>(rendered_) * 1e6 / 48000;
    if (mixer.inputsChanged()) mixer.applyInputs(now);
    main_.assign(static_cast<size_t>(frames) * 2, 0.0f);
    cue_.assign(static_cast<size_t>(frames) * 2, 0.0f);
    hash_.add(mixer.renderFrames(main_.data(), cue_.data(), frames));
    mixer.publish(mixer.state());
    hash_.add(main_.data(), main_.size());
    hash_.add(cue_.data(), cue_.size());
    hash_.add(mixer.levels(), kDecks + 2);
    for (int d = 0; d < kDecks; ++d) {
      const solvane_deck_status s = engine_->status(d);
      hash_.add(s.position);
      hash_.add(s.speed);
      hash_.add(s.speedWithNudge);
    }
    rendered_ += frames;
  }
  void renderBlocks(int count, int frames = 240) {
    for (int i = 0; i < count; ++i) render(frames);
  }
  // The press time of a command sent now, as the application stamps it.
  long long now() const { return static_cast<long long>(kStart + static_cast<double>(rendered_) * 1e6 / 48000); }

  uint64_t hash() const { return hash_.value(); }

 private:
  std::unique_ptr<Engine> engine_;
  std::vector<Track*> tracks_;
  std::vector<float> main_, cue_;
  long long rendered_ = 0;
  Hash hash_;
};

enum Code : int { kPlay = 1, kCue = 2, kJog = 3, kTouch = 4, kHotCue = 5, kSetHotCue = 6, kSeek = 7, kBeatLoop = 9,
                  kBorrow = 10, kGiveBack = 11, kBeatFx = 14, kLoopIn = 15, kLoopOut = 16, kReloop = 17, kStop = 18 };

struct Scenario {
  const char* name;
  std::function<void(Player&)> play;
  uint64_t expected;
};

void mixAndStrips(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(1, p.bassTrack());
  e.setMix(kFader, 0, 1);
  e.setMix(kFader, 1, 0.9f);
  e.command(0, kPlay, 0, 1, 0);
  e.command(1, kPlay, 0, 1, 0);
  for (int b = 0; b < 400; ++b) {
    const float x = static_cast<float>(b) / 400;
    e.setMix(kCrossfader, 0, std::sin(x * 6.0f));
    e.setMix(kHigh, 0, -x);
    e.setMix(kLow, 1, x - 0.5f);
    e.setMix(kMid, 1, 0.3f - x);
    e.setMix(kFilter, 0, b < 200 ? -x * 2 : 0);
    e.setMix(kFilter, 1, b > 150 ? (x - 0.375f) * 1.5f : 0);
    e.setMix(kTrim, 1, 12 * x - 6);
    e.setMix(kMaster, 0, 1 - 0.3f * x);
    if (b == 100) e.setMix(kSide, 1, 0);
    if (b == 250) e.setMix(kSide, 0, 1);
    p.render(240);
  }
}

void loudAndCue(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(2, p.chordTrack(128));
  e.load(3, p.bassTrack());
  for (int d : {0, 2, 3}) {
    e.setMix(kFader, d, 1);
    e.setMix(kTrim, d, 9);  // well above the clipper's knee
    e.command(d, kPlay, 0, 1, 0);
  }
  e.setMix(kCue, 2, 1);
  p.renderBlocks(150);
  e.setMix(kCue, 3, 1);
  e.setMix(kCue, 2, 0);
  e.command(0, kStop, 0, 1, 0);  // the output stops and fades
  p.renderBlocks(20);
  e.command(0, kStop, 0, 0, 0);
  p.renderBlocks(150);
}

void oddBlocks(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(1, p.bassTrack());
  e.command(0, kPlay, 0, 1, 0);
  e.command(1, kPlay, 0, 1, 0);
  e.setMix(kTempo, 1, 0.04f);
  e.setMix(kKey, 1, 1);
  const int sizes[] = {1, 7, 240, 513, 4100, 31, 4096, 239, 241, 9000};
  for (int round = 0; round < 4; ++round) {
    for (int n : sizes) {
      e.setMix(kFilter, 0, static_cast<float>(n % 7) / 10 - 0.3f);
      p.render(n);
    }
  }
}

void keyLockAndShift(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(1, p.chordTrack(100));
  e.load(2, p.bassTrack());
  for (int d = 0; d < 3; ++d) e.command(d, kPlay, 0, 1, 0);
  e.setMix(kTempo, 0, 0.08f);   // key lock: faster, same pitch
  e.setMix(kKey, 1, 3);         // key shift at normal tempo
  e.setMix(kTempo, 2, -0.05f);  // 44.1 kHz, slower, shifted down
  e.setMix(kKey, 2, -2);
  p.renderBlocks(300);
  e.command(0, kSeek, 0, 3000, 0);  // a jump re-primes the stream
  e.setMix(kKey, 1, 0);
  e.setMix(kTempo, 1, 0.5f);
  p.renderBlocks(200);
}

void loops(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(1, p.chordTrack(126));
  e.command(0, kPlay, 0, 1, 0);
  e.command(1, kPlay, 0, 1, 0);
  e.setMix(kKey, 1, 1);
  p.renderBlocks(30);
  e.command(0, kBeatLoop, 64, 0, p.now());
  e.command(1, kBeatLoop, 16, 0, p.now());
  p.renderBlocks(300);
  e.command(0, kBeatLoop, 8, 0, p.now());  // resized
  p.renderBlocks(100);
  e.command(0, kReloop, 0, 1, 0);  // off
  e.command(1, kBeatLoop, 16, 0, 0);  // the same length again: cleared
  p.renderBlocks(50);
  e.command(0, kLoopIn, 0, 1, 0);
  e.command(0, kLoopIn, 0, 0, 0);
  p.renderBlocks(60);
  e.command(0, kLoopOut, 0, 1, 0);
  e.command(0, kLoopOut, 0, 0, 0);
  p.renderBlocks(200);
  e.command(0, kLoopOut, 0, 1, 0);  // move the end edge with the jog
  e.command(0, kJog, 0, 0.01f, 0);
  e.command(0, kLoopOut, 0, 0, 0);
  p.renderBlocks(100);
  e.command(0, kReloop, 0, 1, 0);
  p.renderBlocks(40);
  e.command(0, kReloop, 0, 1, 0);
  p.renderBlocks(100);
}

void hand(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.command(0, kPlay, 0, 1, 0);
  p.renderBlocks(40);
  e.command(0, kTouch, 0, 1, p.now());
  p.renderBlocks(10);
  for (int k = 0; k < 60; ++k) {
    e.command(0, kJog, 0, k < 30 ? 0.004f : -0.006f, p.now());
    p.renderBlocks(1);
  }
  e.command(0, kTouch, 0, 0, p.now());
  p.renderBlocks(100);
  e.command(0, kPlay, 0, 0, 0);  // stopped: the hand scratches a still record
  p.renderBlocks(10);
  e.command(0, kTouch, 0, 1, p.now());
  for (int k = 0; k < 40; ++k) {
    e.command(0, kJog, 0, k % 10 < 5 ? 0.01f : -0.01f, p.now());
    p.renderBlocks(2);
  }
  e.command(0, kTouch, 0, 0, p.now());
  p.renderBlocks(60);
  e.command(0, kJog, 0, 0.05f, 0);  // a stopped deck moves with the jog
  e.command(0, kPlay, 0, 1, 0);
  e.command(0, kJog, 0, 0.02f, 0);  // a playing one is nudged
  p.renderBlocks(80);
}

void syncAndCues(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack(120));
  e.load(1, p.chordTrack(123));
  e.load(2, p.chordTrack(61));
  e.command(0, kPlay, 0, 1, 0);
  e.setMix(kSync, 0, 1);
  p.renderBlocks(20);
  e.setMix(kSync, 1, 1);
  e.setMix(kSync, 2, 1);
  e.command(1, kPlay, 0, 1, p.now());
  p.renderBlocks(40);
  e.command(2, kSeek, 0, 1234, 0);
  e.command(2, kPlay, 0, 1, p.now());
  p.renderBlocks(200);
  e.setMix(kTempo, 0, 0.03f);  // the leader speeds up, the others follow
  p.renderBlocks(100);
  e.command(1, kHotCue, 0, 1, p.now());  // set on the beat
  e.command(1, kHotCue, 0, 0, 0);
  p.renderBlocks(50);
  e.command(1, kHotCue, 0, 1, p.now());  // jump on the same beat phase
  e.command(1, kHotCue, 0, 0, 0);
  e.command(2, kCue, 0, 1, 0);
  p.renderBlocks(30);
  e.command(2, kCue, 0, 0, 0);
  e.command(2, kSetHotCue, 3, 2500, 0);
  e.command(2, kHotCue, 3, 1, 0);
  p.renderBlocks(30);
  e.command(2, kHotCue, 3, 0, 0);
  e.command(0, kPlay, 0, 0, 0);  // the leader stops: deck 1 keeps its tempo
  p.renderBlocks(100);
}

void echoes(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(1, p.bassTrack());
  e.command(0, kPlay, 0, 1, 0);
  e.command(1, kPlay, 0, 1, 0);
  e.setMix(kFxOn, 0, 1);
  e.setMix(kFxAmount, 0, 0.7f);
  e.setMix(kFxOn, 1, 1);
  e.setMix(kFxBeats, 1, 0.75f);
  e.setMix(kCue, 1, 1);
  p.renderBlocks(200);
  e.setMix(kFxBeats, 0, 0.5f);  // a crossfade to the new length
  e.setMix(kTempo, 1, 0.001f);  // a glide
  p.renderBlocks(100);
  e.setMix(kFxOn, 0, 0);  // the tail plays out
  e.setMix(kFxAmount, 1, 0.2f);
  p.renderBlocks(300);
}

void beatUnits(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.chordTrack());
  e.load(1, p.bassTrack());
  e.command(0, kPlay, 0, 1, 0);
  e.command(1, kPlay, 0, 1, 0);
  e.setMix(kBeatFxOn, 1, 0);
  e.setMix(kBeatFxBeats, 0, 0.5f);
  p.renderBlocks(20);
  for (int kind = 0; kind < kFxUnits; ++kind) {
    e.command(0, kBeatFx, kind, 1, 0);
    p.renderBlocks(45);
    e.command(0, kBeatFx, kind, 0, 0);
    p.renderBlocks(25);
  }
  // Channel effects, on their own and together with a beat press of the same kind.
  e.setMix(kFxKind, 1, 4);
  e.setMix(kFxAmount, 1, 0.3f);
  e.setMix(kFxOn, 1, 1);
  p.renderBlocks(60);
  e.command(0, kBeatFx, 4, 1, 0);
  p.renderBlocks(60);
  e.command(0, kBeatFx, 4, 0, 0);
  p.renderBlocks(40);
  e.setMix(kFxOn, 1, 0);
  e.setMix(kFxKind, 0, 10);
  e.setMix(kFxOn, 0, 1);
  p.renderBlocks(120);
  e.setMix(kFxOn, 0, 0);
  p.renderBlocks(200);
}

void borrowedStems(Player& p) {
  Engine& e = p.engine();
  e.load(0, p.stemmedTrack());
  e.load(1, p.chordTrack(124));
  e.command(0, kPlay, 0, 1, 0);
  e.command(1, kPlay, 0, 1, 0);
  e.setMix(kSync, 0, 1);
  e.setMix(kSync, 1, 1);
  e.setMix(kKey, 0, 2);
  e.setMix(kFxOn, 0, 1);  // the copy takes the partner's echo
  p.renderBlocks(40);
  e.command(1, kBorrow, 0, 0, 0);
  e.command(1, kBorrow, 2, 0, 0);
  e.setMix(kStemsOn, 0, 0b110);
  p.renderBlocks(120);
  e.setMix(kTrim, 1, 10);
  e.setMix(kFader, 1, 0.4f);
  e.setMix(kLentStemVolume, 8 + 2, 0.5f);  // deck 1's borrowed stem 2
  e.setMix(kStemVolume, 1, 0.3f);
  p.renderBlocks(100);
  e.setMix(kTrim, 1, 0);
  e.command(0, kBeatLoop, 32, 0, 0);
  p.renderBlocks(100);
  e.command(1, kGiveBack, 0, 0, 0);
  p.renderBlocks(60);
  e.command(1, kGiveBack, 2, 0, 0);
  p.renderBlocks(300);
}

void expectRewindsSoundAsRecorded(bool logging);

const Scenario kScenarios[] = {
    {"mix and strips", mixAndStrips, 0xb6e7ef47f82a01d6ULL},
    {"loud with cue", loudAndCue, 0x5a5aa8dd1a3aae17ULL},
    {"odd block sizes", oddBlocks, 0x02c34efecb2293d5ULL},
    {"key lock and key shift", keyLockAndShift, 0xa353e6aa3c5c2152ULL},
    {"loops", loops, 0x4cb771fe11879754ULL},
    {"hand", hand, 0xba8de6e8c215c7f8ULL},
    {"sync and cues", syncAndCues, 0x6b66f2caff581533ULL},
    {"echoes", echoes, 0x283b5ec418079f85ULL},
    {"beat units", beatUnits, 0x18491cf4b15545a6ULL},
    {"borrowed stems", borrowedStems, 0x6bafadd6667d087cULL},
};

// With the control log on (keyframes taken, records dropped once the unread log is full),
// the sound is the same.
TEST(SoundGuard, ScenariosSoundAsRecorded) {
  for (const bool logging : {false, true}) {
    for (const Scenario& s : kScenarios) {
      Player p;
      p.engine().logTo(logging);
      s.play(p);
      EXPECT_EQ(p.hash(), s.expected) << s.name << (logging ? " (logging)" : "") << ": 0x" << std::hex << p.hash();
    }
  }
}

// Rendering ahead on a virtual device, with actions that rewind it: what the device played.
TEST(SoundGuard, RewindsSoundAsRecorded) {
  for (const bool logging : {false, true}) {
    SCOPED_TRACE(logging ? "logging" : "not logging");
    expectRewindsSoundAsRecorded(logging);
  }
}

void expectRewindsSoundAsRecorded(bool logging) {
  Player tracks;
  Engine engine(48000);
  engine.logTo(logging);
  VirtualDevice device{{{48000, 2}}};
  Outputs outputs(&engine, &device);
  std::vector<OutputSpec> specs(1);
  specs[0].device = 1;
  specs[0].pairs = {OutputSpec::Pair{0, 0, 0}};
  outputs.configure(specs);
  engine.load(0, tracks.chordTrack());
  engine.load(1, tracks.bassTrack());
  engine.command(0, kPlay, 0, 1, 0);
  engine.setMix(kTempo, 1, 0.06f);
  for (int call = 0; call < 3000; ++call) {
    if (call % 400 == 200) engine.command(1, kPlay, 0, call % 800 == 200 ? 1.0f : 0.0f, 0);
    if (call % 300 == 150) engine.setMix(kHigh, 0, static_cast<float>(call % 900) / 900 - 0.5f);
    device.advance(105 * 1e6 / 48000);
  }
  outputs.stopAll();
  Hash hash;
  hash.add(device.captured(1).data(), device.captured(1).size());
  EXPECT_EQ(hash.value(), 0x1a2e86f8203fca11ULL) << "0x" << std::hex << hash.value();
}

}  // namespace
}  // namespace solvane::testing
