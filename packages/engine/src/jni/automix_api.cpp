/*
 * Flat functions around an AutoMix object, each forwarding to it after converting or checking its
 * records. Step and off fill one action list per calling thread, which stays until that thread's
 * next step or off, so solvane_automix_last_actions can hand the same actions out by pointer
 * without another copy. The converters between JVM double arrays and the records narrow and
 * truncate without undefined behaviour: out-of-range floats become infinite, integers saturate and
 * NaN integers become 0.
 */
#include "jni/automix_api.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "automix/automix.h"
#include "automix/technique_names.h"
#include "automix/track_map.h"

using solvane::automix::Action;
using solvane::automix::AutoMix;
using solvane::automix::Deck;
using solvane::automix::MixOption;

// options() fills a local array of kAutomixMostOptions records, so both limits must agree.
static_assert(kAutomixMostOptions == AutoMix::kMaxOptions);

namespace {

// A double as float without undefined behaviour: beyond the float range it becomes infinite.
float narrow(double v) {
  // Casting an out-of-range double to float is undefined, hence the comparisons first: 1e39
  // becomes +infinity. NaN fails both tests and stays NaN.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::infinity();
  if (v < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

int32_t whole(double v) {
  if (std::isnan(v)) return 0;
  // Truncates toward zero, then saturates: -3.7 gives -3, 5e9 gives 2147483647.
  return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Copies the step's actions out; the list lives per thread and keeps its capacity.
int copyActions(const std::vector<Action>& actions, solvane_automix_action* out, int capacity) {
  // The full count is returned even when nothing or only part is copied, so passing null and 0
  // just asks how many actions there are.
  if (out != nullptr && capacity > 0) {
    std::copy_n(actions.begin(), std::min(actions.size(), static_cast<size_t>(capacity)), out);
  }
  return static_cast<int>(actions.size());
}

std::vector<Action>& threadActions() {
  // thread_local, so steps on different threads never share a list, and each keeps its capacity
  // between calls.
  thread_local std::vector<Action> actions;
  return actions;
}

}  // namespace

// The caller owns the returned object until solvane_automix_destroy; deleting a null pointer does
// nothing.
AutoMix* solvane_automix_create() { return new AutoMix(); }

void solvane_automix_destroy(AutoMix* automix) { delete automix; }

void solvane_automix_enable(AutoMix* automix, bool on) { automix->enable(on); }

bool solvane_automix_mix_now(AutoMix* automix) { return automix->mixNow(); }

int solvane_automix_step(AutoMix* automix, const solvane_automix_input* input, solvane_automix_action* out,
                         int capacity) {
  std::vector<Action>& actions = threadActions();
  // The automix sees only the sanitised copy of the input.
  automix->step(solvane::automix::sanitized(*input), actions);
  return copyActions(actions, out, capacity);
}

int solvane_automix_off(AutoMix* automix, solvane_automix_action* out, int capacity) {
  std::vector<Action>& actions = threadActions();
  automix->off(actions);
  return copyActions(actions, out, capacity);
}

const solvane_automix_action* solvane_automix_last_actions(int* count) {
  const std::vector<Action>& actions = threadActions();
  *count = static_cast<int>(actions.size());
  // The pointer stays usable until this thread's next step or off changes the list.
  return actions.data();
}

int solvane_automix_get_status(AutoMix* automix, solvane_automix_status* out) {
  *out = automix->status();
  // The last byte is forced to NUL, so the text is terminated even when the status filled the
  // whole buffer.
  out->text[sizeof out->text - 1] = 0;
  return out->state;
}

int solvane_automix_options(AutoMix* automix, solvane_automix_option* out, int capacity) {
  MixOption options[kAutomixMostOptions];
  const int count = automix->options(options, kAutomixMostOptions);
  // Example: capacity 2 with 3 published options fills 2 records and returns 3; a negative
  // capacity fills none.
  const int n = std::min({std::max(capacity, 0), count, kAutomixMostOptions});
  for (int i = 0; i < n; ++i) {
    solvane_automix_option& o = out[i];
    const std::string_view name = solvane::automix::techniqueName(options[i].technique);
    // Zeroing first leaves no stale bytes in the 32 that cross to the JVM and keeps the name
    // terminated; longer names are cut to 31 bytes.
    std::memset(o.name, 0, sizeof o.name);
    std::memcpy(o.name, name.data(), std::min(name.size(), sizeof o.name - 1));
    o.technique = options[i].technique;
    o.length = narrow(options[i].length);
    o.wait = narrow(options[i].wait);
    std::memcpy(o.stems, options[i].stems, sizeof o.stems);
    o.chosen = options[i].chosen ? 1 : 0;
  }
  return count;
}

void solvane_automix_pick(AutoMix* automix, int technique) { automix->pick(technique); }

void solvane_automix_set_map(AutoMix* automix, int deck, int track, double bpm, double firstBeatMs, int beatsPerBar,
                             int count, const float* c0, const float* c1, const float* c2, const float* c3,
                             const float* c4, const unsigned char* kinds, const unsigned char* marks,
                             const unsigned char* stems) {
  // Decks other than 0 and 1 are ignored without clearing anything.
  if (deck < 0 || deck >= 2) return;
  const float* const curves[solvane::automix::TrackMap::kCurves] = {c0, c1, c2, c3, c4};
  solvane::automix::TrackMap map;
  // A map that fails assign clears the deck's map instead of keeping the old one.
  if (map.assign(track, bpm, firstBeatMs, beatsPerBar, count, curves, kinds, marks, stems)) {
    automix->setMap(deck, map);
  } else {
    automix->clearMap(deck);
  }
}

void solvane_automix_clear_map(AutoMix* automix, int deck) { automix->clearMap(deck); }

bool solvane_automix_set_tape(AutoMix* automix, int fromTrack, int toTrack, const double* tape, bool use) {
  // Null, non-finite fields or a negative length all clear the held tape.
  if (tape == nullptr || !std::isfinite(tape[0]) || !std::isfinite(tape[1]) || !std::isfinite(tape[2]) || tape[2] < 0) {
    return automix->setTape(0, 0, nullptr, false);
  }
  // Start and cue are raised to at least 0 and the length capped at 4096 beats: {-5, 1200, 9000}
  // becomes {0, 1200, 4096}.
  const solvane::automix::TapeMix mix{std::max(tape[0], 0.0), std::max(tape[1], 0.0), std::min(tape[2], 4096.0)};
  return automix->setTape(fromTrack, toTrack, &mix, use);
}

void solvane_automix_input_from_doubles(const double* v, solvane_automix_input* out) {
  solvane_automix_input in;
  for (int d = 0; d < 2; ++d) {
    // Deck d takes 31 doubles from 31 * d, so deck 0 uses 0..30 and deck 1 uses 31..61; the shared
    // fields follow at 62..81.
    const double* x = v + 31 * d;
    Deck& k = in.decks[d];
    k.track = whole(x[0]);
    k.bpm = x[1];
    k.firstBeat = x[2];
    k.duration = x[3];
    k.position = x[4];
    k.playing = x[5] != 0;
    k.synced = x[6] != 0;
    k.tempoHold = x[7] != 0;
    k.tempo = narrow(x[8]);
    k.fader = narrow(x[9]);
    k.eqHigh = narrow(x[10]);
    k.eqMid = narrow(x[11]);
    k.eqLow = narrow(x[12]);
    k.filter = narrow(x[13]);
    // Stem state code: 1 ready, 2 pending, any other value neither.
    const int32_t stems = whole(x[14]);
    k.stemsReady = stems == 1;
    k.stemsPending = stems == 2;
    k.key = whole(x[15]);
    k.keyShift = whole(x[16]);
    k.tempoRange = narrow(x[17]);
    // Eight stem volumes at 18..25.
    for (int s = 0; s < 8; ++s) k.stemVolume[s] = narrow(x[18 + s]);
    k.echoOn = narrow(x[26]);
    k.echoBeats = narrow(x[27]);
    k.echoWet = narrow(x[28]);
    k.loop64 = whole(x[29]);
    k.loopStart = x[30];
  }
  in.crossfader = narrow(v[62]);
  in.autoLoad = v[63] != 0;
  in.fxOn = whole(v[64]);
  in.fxByValue = v[65] != 0;
  in.fxType = whole(v[66]);
  in.fxChannels = whole(v[67]);
  for (int i = 0; i < 12; ++i) in.fxRoutes[i] = whole(v[68 + i]);
  // Always true here; no double carries it.
  in.fxAllowed = true;
  in.tapeState = whole(v[80]);
  in.tapeProgress = v[81];
  *out = in;
}

void solvane_automix_action_to_doubles(const solvane_automix_action& a, double* out) {
  out[0] = a.kind;
  out[1] = a.deck;
  out[2] = a.id;
  out[3] = a.value;
  // Any true settled becomes exactly 1.0.
  out[4] = a.settled ? 1.0 : 0.0;
}
