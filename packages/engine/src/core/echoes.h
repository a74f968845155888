#pragma once

#include <cstdint>
#include <memory>

#include "core/biquad.h"
#include "core/copy.h"
#include "core/echo.h"
#include "core/voice.h"

namespace solvane {

// Frames start .. start + count - 1 of an echo line, as stereo floats in memory order.
struct EchoTail {
  int64_t start = 0;
  int64_t count = 0;
  const unsigned char* frames = nullptr;
};

// The channel echoes: a filtered feedback delay per deck and per borrowed copy, its length in
// beats of the deck, crossfading or gliding when that length changes. Their lines (12 s each,
// allocated once) live here, their state in the State. Audio thread.
class Echoes {
 public:
  static constexpr int kLines = 2 * kDecks;  // the decks', then the copy slots'

  explicit Echoes(int rate);

  // The filters of every echo's feedback path at `rate`: a 6000 Hz low-pass, a 150 Hz high-pass.
  static Biquad feedbackLowPass(int rate) { return Biquad::lowPass(6000, 0.707, rate); }
  static Biquad feedbackHighPass(int rate) { return Biquad::highPass(150, 0.707, rate); }

  // One piece of the echo on `line`: `in` feeds it while `inputOn`, its output is added to main
  // (and to cue when `toCue`).
  void run(Echo& echo, int line, const float* in, int frames, double delay, float inputOn, float amount, bool toCue,
           float* main, float* cue);
  // A copy's echo on its host's channel, fed by `send` (the copy's echo send, which a free slot
  // clears as its tail plays out).
  void runCopy(Copy& c, int slot, float* send, int frames, const Voices& voices, const Inputs& inputs, float* main,
               float* cue);

  // Frames of each line.
  int64_t frames() const { return frames_; }
  // Frames start .. start + count - 1 (count at most frames()) of `line`, as stereo floats in
  // memory order, copied to or from `bytes`. Reading suits any thread while the audio thread
  // writes other frames of the line.
  void readTail(int line, int64_t start, int64_t count, unsigned char* bytes) const;
  void writeTail(int line, int64_t start, int64_t count, const unsigned char* bytes);

 private:
  int rate_;
  int64_t frames_;  // of each stereo line
  std::unique_ptr<float[]> lines_[kLines];
  Biquad low_;   // the feedback filters of every echo
  Biquad high_;
};

// A deck's echo beat in output frames: its own grid at its rate, else its partner's, else half a second.
double echoBeat(const Voices& voices, int deck, int rate);
// An echo of `beats` of `beat` frames, halved until it fits 8 s, at least a frame.
double echoLength(float beats, double beat, int rate);
// A new copy takes the partner's echo settings as its own and the host's as references.
void takeEchoSettings(Copy& c, int partner, const Inputs& inputs);

}  // namespace solvane
