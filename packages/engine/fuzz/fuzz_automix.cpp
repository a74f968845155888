// Steps an automix many times in a row on inputs the fuzzer writes, through the JVM's 82
// doubles, interleaved with the application's other calls (track maps and recordings among
// them), and a mix recorder on the same inputs. Every action must be finite, of a known kind
// and, when it sets a control, within that control's range; the status and the options must
// stay within their records' sets; every finished recording must be in beat order within its
// length. Any bytes make a set: the input starts from two loaded decks, one playing, and the
// bytes change fields and let time pass.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <vector>

#include "jni/automix_api.h"
#include "jni/recorder_api.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool left() const { return at_ < size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  double raw() {
    double v = 0;
    const size_t n = size_ - at_ < sizeof v ? size_ - at_ : sizeof v;
    std::memcpy(&v, data_ + at_, n);
    at_ += n;
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A value for one of the 82 fields: mostly one the application could send, sometimes any
// double at all (NaN, infinities, huge and tiny numbers).
double value(Bytes& in, int field) {
  const uint8_t s = in.byte();
  if (s >= 0xE0) return in.raw();
  const int f = field < 62 ? field % 31 : field;
  const double x = s;
  switch (f) {
    case 0: return s % 4;                       // track id
    case 1: return s % 8 == 0 ? 0 : 60 + x;    // bpm
    case 2: return (x - 128) * 10;              // first beat
    case 3: return x * 1000;                    // duration
    case 4: return x * 500;                     // position
    case 14: return s % 4;                      // stem state
    case 15: return s % 26;                     // key
    case 16: return s % 30 - 15;                // key shift
    case 17: return x / 1000;                   // tempo range
    case 29: return s % 3 == 0 ? s % 16 : 64 * (s % 5);  // loop in 1/64 beat
    case 30: return x * 100 - 100;              // loop start
    case 62: return (x - 128) / 100;            // crossfader
    case 64: return x * 17;                     // effects on
    case 66: return s % 10;                     // effect type
    case 80: return s % 5;                      // tape state
    case 81: return x / 200;                    // tape progress
    default: break;
  }
  if ((f >= 5 && f <= 7) || f == 63 || f == 65) return s & 1;  // flags
  if (f >= 8 && f <= 13) return (x - 128) / 100;              // tempo, fader, EQ, filter
  if (f >= 18 && f <= 25) return x / 200;                      // stem volumes
  if (f >= 26 && f <= 28) return x / 50;                       // echo
  return s;                                                    // channels, routes
}

// The controls an automix may set, with their ranges: the application's view, written
// independently of the automix's own table.
struct Range {
  int first;
  int last;
  float low;
  float high;
};
constexpr Range kRanges[] = {
    {1, 1, -1, 1},       {16, 16, 0, 1},       {32, 32, 0, 1},       {17, 20, -1, 1},      {33, 36, -1, 1},
    {48, 48, 0, 1},      {52, 52, 0, 1},       {49, 49, 1.0f / 64, 8}, {53, 53, 1.0f / 64, 8}, {50, 50, 0, 1},
    {54, 54, 0, 1},      {64, 79, 0, 1},       {257, 257, 0, 1},     {513, 513, 0, 1},     {261, 261, -1, 1},
    {517, 517, -1, 1},   {262, 263, 0, 1},     {518, 519, 0, 1},     {265, 265, -12, 12},  {521, 521, -12, 12},
    {288, 295, 0, 1},    {312, 319, 0, 1},     {544, 551, 0, 1},     {568, 575, 0, 1},     {0x900, 0x90B, 0, 1},
    {0x911, 0x911, 0, 7}, {0x914, 0x917, 0, 1}};

[[noreturn]] void fail(const char* what, const solvane_automix_action& a) {
  std::fprintf(stderr, "automix fuzz: %s: kind %d deck %d id %d value %g\n", what, a.kind, a.deck, a.id,
               static_cast<double>(a.value));
  std::abort();
}

void check(const solvane_automix_action* actions, int n) {
  for (int i = 0; i < n; ++i) {
    const solvane_automix_action& a = actions[i];
    double d[kAutomixActionDoubles];
    solvane_automix_action_to_doubles(a, d);
    for (double x : d) {
      if (!std::isfinite(x)) fail("not finite", a);
    }
    switch (a.kind) {
      case 1: {
        bool known = false;
        for (const Range& r : kRanges) {
          if (a.id < r.first || a.id > r.last) continue;
          known = true;
          if (a.value < r.low || a.value > r.high) fail("out of range", a);
        }
        if (!known || a.deck != -1) fail("unknown control", a);
        break;
      }
      case 2:
        if (a.deck != 0 && a.deck != 1) fail("load for no deck", a);
        break;
      case 4:
        if ((a.deck != 0 && a.deck != 1) || a.id != 1 - a.deck) fail("tape between no decks", a);
        break;
      case 3:
      case 5:
        if (a.deck != -1) fail("deck given", a);
        break;
      default:
        fail("unknown kind", a);
    }
  }
}

void checkRecords(solvane::automix::AutoMix* automix) {
  solvane_automix_status s;
  const int state = solvane_automix_get_status(automix, &s);
  const bool ok = state >= 0 && state <= 5 && s.from >= -1 && s.from <= 1 && s.to >= -1 && s.to <= 1 &&
                  std::isfinite(s.beatsUntil) && s.beatsUntil >= 0 && s.progress >= 0 && s.progress <= 1 &&
                  std::memchr(s.text, 0, sizeof s.text) != nullptr;
  if (!ok) {
    std::fprintf(stderr, "automix fuzz: bad status %d %d %d %g %g\n", state, s.from, s.to, s.beatsUntil, s.progress);
    std::abort();
  }
  solvane_automix_option options[kAutomixMostOptions];
  const int count = solvane_automix_options(automix, options, kAutomixMostOptions);
  for (int i = 0; i < count; ++i) {
    if (count > kAutomixMostOptions || !std::isfinite(options[i].length) || !(options[i].wait >= 0) ||
        options[i].name[31] != 0) {
      std::fprintf(stderr, "automix fuzz: bad option %d of %d\n", i, count);
      std::abort();
    }
  }
}

// The application's part, as far as the automix can see it again in the next input: presses
// toggle play and sync, seeks move the playhead, the crossfader, strip, tempo and key take
// the written values.
void apply(const solvane_automix_action* actions, int n, double* v) {
  for (int i = 0; i < n; ++i) {
    const solvane_automix_action& a = actions[i];
    if (a.kind != 1) continue;
    if (a.id == 1) v[62] = a.value;
    for (int d = 0; d < 2; ++d) {
      double* k = v + 31 * d;
      const int strip = a.id - 16 * (d + 1);
      if (strip >= 0 && strip < 5) k[9 + strip] = a.value;
      const int button = a.id - 256 * (d + 1);
      if (button == 1 && a.value == 1) k[5] = k[5] != 0 ? 0 : 1;
      if (button == 5) k[8] = a.value;
      if (button == 6 && a.value == 1) k[6] = k[6] != 0 ? 0 : 1;
      if (button == 7) k[4] = a.value * k[3];
      if (button == 9) k[16] = a.value;
    }
  }
}

// Deck 0 plays a 100-beat track at 120 bpm from its start, deck 1 holds another, stopped.
void startingSet(double* v) {
  std::memset(v, 0, sizeof(double) * kAutomixInputDoubles);
  for (int d = 0; d < 2; ++d) {
    double* k = v + 31 * d;
    k[0] = d + 1;
    k[1] = 120;
    k[3] = 50000;
    k[9] = 0.8;
    k[17] = 0.08;
    for (int s = 18; s < 26; ++s) k[s] = 1;
    k[27] = 4;
    k[28] = 0.5;
    k[30] = -1;
  }
  v[5] = 1;
  v[62] = -1;
  v[63] = 1;
}

// A map for one of the decks, mostly of the track it holds: curves, kinds, marks and, now and
// then, stem flags, all from the bytes.
void setMap(solvane::automix::AutoMix* automix, Bytes& in, const double* v) {
  const int deck = in.byte() % 3;
  const int count = 1 + in.byte() % 96;
  std::vector<float> curves[5];
  std::vector<unsigned char> kinds(static_cast<size_t>(count));
  std::vector<unsigned char> marks(static_cast<size_t>(count));
  std::vector<unsigned char> stems(static_cast<size_t>(4 * count));
  for (auto& c : curves) c.resize(static_cast<size_t>(count));
  const int period = 1 + in.byte() % 16;
  for (int i = 0; i < count; ++i) {
    const uint8_t b = in.byte();
    for (int c = 0; c < 5; ++c) curves[c][static_cast<size_t>(i)] = ((b >> c) & 1) != 0 ? 0.8f : (b & 0x80) != 0 ? 0.3f : 0.0f;
    kinds[static_cast<size_t>(i)] = static_cast<unsigned char>(b % 7);
    marks[static_cast<size_t>(i)] = i % period == 0 ? 1 : 0;
    for (int s = 0; s < 4; ++s) stems[static_cast<size_t>(s * count + i)] = (b >> (s + 3)) & 1;
  }
  const int track = deck < 2 && (in.byte() & 3) != 0 ? static_cast<int>(v[31 * deck]) : in.byte() % 4;
  const double bpm = deck < 2 ? v[31 * deck + 1] : 120;
  solvane_automix_set_map(automix, deck, track, bpm, deck < 2 ? v[31 * deck + 2] : 0, 2 + in.byte() % 8, count,
                          curves[0].data(), curves[1].data(), curves[2].data(), curves[3].data(), curves[4].data(),
                          kinds.data(), marks.data(), (in.byte() & 1) != 0 ? stems.data() : nullptr);
}

// A recording for a pair of the tracks, its header and moves from the bytes.
void setRecording(solvane::automix::AutoMix* automix, Bytes& in) {
  std::vector<solvane_move> moves(in.byte() % 16);
  for (solvane_move& m : moves) {
    m.beat = (in.byte() & 0x80) != 0 ? in.raw() : in.byte() / 4.0;
    m.control = static_cast<int32_t>(in.byte()) | (static_cast<int32_t>(in.byte() % 12) << 8);
    m.value = static_cast<float>((in.byte() & 0x80) != 0 ? in.raw() : (in.byte() - 128) / 64.0);
    m.press = (in.byte() & 1) != 0;
  }
  const solvane_recording r{value(in, 4), value(in, 4), in.byte() / 2.0 - 8, (in.byte() & 1) != 0,
                            static_cast<int32_t>(moves.size()), moves.data()};
  solvane_automix_set_recording(automix, in.byte() % 4, in.byte() % 4, (in.byte() & 7) != 0 ? &r : nullptr,
                                (in.byte() & 1) != 0);
}

void checkRecordings(solvane::automix::Recorder* recorder) {
  std::vector<solvane_move> moves(4096);
  solvane_recording header{};
  int from = -1;
  for (int n; (n = solvane_recorder_take(recorder, &from, nullptr, nullptr, &header, moves.data(), 4096)) >= 0;) {
    bool ok = (from == 0 || from == 1) && header.moveCount == std::min(n, 4096) && header.lengthBeats >= 0 &&
              header.lengthBeats <= 512;
    for (int i = 0; i < header.moveCount; ++i) {
      const solvane_move& m = moves[static_cast<size_t>(i)];
      ok = ok && std::isfinite(m.value) && m.beat >= 0 && m.beat <= header.lengthBeats &&
           (i == 0 || moves[static_cast<size_t>(i - 1)].beat <= m.beat);
    }
    if (!ok) {
      std::fprintf(stderr, "automix fuzz: bad recording from %d, %d moves, length %g\n", from, n, header.lengthBeats);
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  solvane::automix::AutoMix* automix = solvane_automix_create();
  solvane::automix::Recorder* recorder = solvane_recorder_create();
  solvane_automix_enable(automix, true);
  double v[kAutomixInputDoubles];
  startingSet(v);
  solvane_automix_action out[8];
  // Short inputs still step a while: time passes over the starting set.
  for (int round = 0; round < 64 && (round < 8 || in.left()); ++round) {
    const uint8_t op = in.byte();
    switch (op & 15) {
      case 9:
        setRecording(automix, in);
        break;
      case 15:
        setMap(automix, in, v);
        break;
      case 10:
        solvane_automix_mix_now(automix);
        break;
      case 11:
        solvane_automix_pick(automix, static_cast<int8_t>(in.byte()) + (in.byte() & 1) * 100);
        break;
      case 12: {
        const int n = solvane_automix_off(automix, out, 8);
        int all = 0;
        check(solvane_automix_last_actions(&all), all);
        if (all != n) std::abort();
        break;
      }
      case 13:
        solvane_automix_enable(automix, (in.byte() & 1) != 0);
        break;
      case 14: {
        const double tape[3] = {value(in, 4), value(in, 4), in.byte() / 4.0};
        solvane_automix_set_tape(automix, in.byte() % 4, in.byte() % 4, tape, (in.byte() & 1) != 0);
        break;
      }
      default: {
        // Change a few fields, then step several times in a row while time passes.
        for (int changes = in.byte() % 8; changes > 0; --changes) {
          const int field = in.byte() % kAutomixInputDoubles;
          v[field] = value(in, field);
        }
        const double ms = 5 + in.byte() * 2;
        for (int steps = 1 + (op >> 4) * 4; steps > 0; --steps) {
          for (int d = 0; d < 2; ++d) {
            if (v[31 * d + 5] != 0) v[31 * d + 4] += ms;
          }
          solvane_automix_input input;
          solvane_automix_input_from_doubles(v, &input);
          solvane_recorder_step(recorder, &input, (op & 0x80) != 0 && (op & 0x40) != 0);
          const int n = solvane_automix_step(automix, &input, out, 8);
          int all = 0;
          const solvane_automix_action* actions = solvane_automix_last_actions(&all);
          check(actions, all);
          if (all != n) std::abort();
          apply(actions, all, v);
        }
      }
    }
    checkRecords(automix);
  }
  checkRecordings(recorder);
  solvane_recorder_destroy(recorder);
  solvane_automix_destroy(automix);
  return 0;
}
