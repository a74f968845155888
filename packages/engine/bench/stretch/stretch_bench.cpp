// Quality and throughput of the shifter against the real-time stretchers of two peer libraries,
// on the same synthetic material in one run: key lock at tempo 1.08 and key shift by +2
// semitones, from 44.1 kHz and 48 kHz sources. Ours plays at the engine's 48 kHz, reading the
// track by position as a deck does; the peers play at the source's rate.
//
// First the measures are checked on the unprocessed source (which must read as perfect) and on
// sources with planted faults (which must read as planted); then every stretcher is measured,
// its clicks and drums against what an ideal stretcher plays (under key shift each event at its
// source time with its content played faster, not the source itself); then throughput on
// music-like material (CPU time of the thread, so that preemption on a shared machine does not
// count). The last lines say which targets are met. `--ours` leaves the peers out (quicker,
// while working on the shifter).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engines.h"
#include "materials.h"
#include "measures.h"

namespace stretch_bench {
namespace {

// Case fields as this file reads them: name, tempo, pitch; key lock plays 1.08 times faster at the
// source's pitch.
const Case kKeyLock{"key lock 1.08", 1.08, 1};
// The pitch ratio of two semitones, 2^(2/12) ≈ 1.1225, at tempo 1.
const Case kKeyShift{"+2 semitones", 1, 1.122462048309373};
const Case kSame{"unchanged", 1, 1};

// Each tone is played through every engine and the worst pitch, level and floor over all eight are
// kept; under key shift the highest becomes about 15.7 kHz, still below the 22.05 kHz limit of a
// 44.1 kHz source.
constexpr double kTones[] = {100, 440, 1000, 1300, 2500, 5000, 9000, 14000};
// A tone take must hold 1 s plus 65536 frames for partialErrors: 2.49 s at 44.1 kHz, 2.37 s at 48
// kHz, both within 3 s; event takes leave room for the 0.3 s margins at both ends.
constexpr double kToneTake = 3, kEventTake = 6;  // seconds of output

// ---- Checking the measures

struct Check {
  // A check passes when |reading − expected| ≤ tolerance.
  std::string what;
  double reading, expected, tolerance;
};

// Prints every check with its verdict and returns how many failed, which main turns into the exit
// code.
int printChecks(const std::vector<Check>& checks) {
  int failed = 0;
  std::printf("Measures on the unprocessed 44.1 kHz source, clean and with planted faults:\n");
  for (const Check& c : checks) {
    const bool ok = std::abs(c.reading - c.expected) <= c.tolerance;
    failed += !ok;
    std::printf("  %-66s %9.3f  (%8.3f +- %.3f) %s\n", c.what.c_str(), c.reading, c.expected, c.tolerance,
                ok ? "ok" : "FAILED");
  }
  return failed;
}

// Prepends silence: two zero samples per frame because x is interleaved stereo, rounded to whole
// frames, so 1.5 ms at 44.1 kHz becomes 66 frames (1.497 ms).
Take delayed(Take t, double ms) {
  t.x.insert(t.x.begin(), 2 * static_cast<size_t>(std::lround(ms / 1000 * t.rate)), 0.0f);
  return t;
}

// Runs the measures on material played through the unprocessed engine, clean and with faults
// planted, so that each reading can be compared with a value worked out from the material itself.
int checkMeasures() {
  constexpr int kRate = 44100;
  std::vector<Check> checks;
  const auto source = [](const Material& m, double seconds) { return play(Engine::kUnprocessed, m, kSame, seconds); };

  // A clean source's floor is its 16-bit rounding: (1/32768)^2 / 12 per channel.
  const auto rounding = [](double power) { return 10 * std::log10(2 * std::pow(2.0, -30) / 12 / power); };
  // A 0.5-amplitude tone has power 0.125 per channel, 0.25 over both, so its expected floor,
  // rounding(0.25), is about -92 dB.
  const Material clean = tone(kRate, 9000, 4);
  const PartialErrors p0 = partialErrors(source(clean, kToneTake), clean, kSame);
  checks.push_back({"tone 9 kHz: pitch error (cents)", p0.cents, 0, 0.01});
  checks.push_back({"tone 9 kHz: level error (dB)", p0.db, 0, 0.01});
  checks.push_back({"tone 9 kHz: floor (dB), the source's rounding", p0.floorDb, rounding(0.25), 1.5});
  Faults off;
  off.cents = 5;
  off.levelDb = -1;
  // The faulted tone is read against the clean material, whose partial list is the same, so the
  // reading must equal the planted 5 cents and -1 dB.
  const PartialErrors p1 = partialErrors(source(tone(kRate, 9000, 4, off), kToneTake), clean, kSame);
  checks.push_back({"tone 9 kHz 5 cents sharp and 1 dB down: pitch error", p1.cents, 5, 0.02});
  checks.push_back({"  ... level error", p1.db, -1, 0.02});
  Faults spur;
  spur.spurDb = -40;
  const PartialErrors p2 = partialErrors(source(tone(kRate, 9000, 4, spur), kToneTake), clean, kSame);
  // The spur lies at 1.37 × 9 kHz ≈ 12.3 kHz, far outside the guard around 9 kHz, so all of it
  // counts in the floor, which must read -40 dB.
  checks.push_back({"tone 9 kHz with a spur 40 dB down: floor", p2.floorDb, -40, 0.2});
  // A tone at 9 kHz × 1.1225 ≈ 10.1 kHz, measured with kKeyShift, whose pitch scales the expected
  // frequency, must show no pitch error.
  const Material shiftedTone = tone(kRate, 9000 * kKeyShift.pitch, 4);
  const PartialErrors p3 = partialErrors(source(shiftedTone, kToneTake), clean, kKeyShift);
  checks.push_back({"tone 10.1 kHz read as 9 kHz shifted +2 semitones: pitch error", p3.cents, 0, 0.01});

  const Material chordClean = chord(kRate, 4);
  // The spur is counted as a sine of amplitude 0.2 × 10^(-40/20) = 0.002 in each channel: 0.002²/2
  // per channel, summed over both, is 4e-6; total adds each partial's power over both channels in
  // the same way.
  double spurPower = 0.2 * 0.2 * 1e-4, total = spurPower;  // both channels, halved
  for (const Partial& p : chordClean.partials) total += (p.left * p.left + p.right * p.right) / 2;
  const PartialErrors c0 = partialErrors(source(chordClean, kToneTake), chordClean, kSame);
  checks.push_back({"chord: worst pitch error (cents)", c0.cents, 0, 0.01});
  checks.push_back({"chord: worst level error (dB)", c0.db, 0, 0.02});
  // The clean chord's power is the total without the spur.
  checks.push_back({"chord: floor (dB), the source's rounding", c0.floorDb, rounding(total - spurPower), 1.5});
  const PartialErrors c1 = partialErrors(source(chord(kRate, 4, spur), kToneTake), chordClean, kSame);
  // The expected floor is the spur's share of all the power.
  checks.push_back({"chord with a spur 40 dB below its first partial: floor", c1.floorDb,
                    10 * std::log10(spurPower / total), 0.2});

  const Material clicksClean = clicks(kRate, 7);
  const ClickErrors k0 = clickErrors(source(clicksClean, kEventTake), clicksClean, 1);
  checks.push_back({"clicks: delay (ms)", k0.delayMs, 0, 0.01});
  checks.push_back({"clicks: pre-echo (dB)", k0.preEchoDb, 0, 0.3});
  checks.push_back({"clicks: energy kept (dB)", k0.keptDb, 0, 0.01});
  checks.push_back({"clicks: energy kept, worst band (dB)", k0.bandDb, 0, 0.01});
  checks.push_back({"clicks: noise dip (dB)", k0.dipDb, 0, 1.2});
  // The delay must read the 66 frames actually inserted, within 0.03 ms.
  const ClickErrors k1 = clickErrors(delayed(source(clicksClean, kEventTake), 1.5), clicksClean, 1);
  checks.push_back({"clicks played 1.5 ms late: delay", k1.delayMs, 1.5, 0.03});
  // Each click of an ideal key shift is the source's, `pitch` times lower (its content played
  // faster): every band of its flat spectrum keeps 1 / pitch^2 of the energy.
  const double shiftedDb = -20 * std::log10(kKeyShift.pitch);
  // Read against the unshifted clicks, so the energy loss of the shift itself shows; in measure()
  // the shifted ideal is the reference and the loss cancels.
  const ClickErrors k2 = clickErrors(source(clicks(kRate, 7, {}, 1, kKeyShift.pitch), kEventTake), clicksClean, 1);
  checks.push_back({"clicks as an ideal +2 semitone shift plays them: delay", k2.delayMs, 0, 0.01});
  checks.push_back({"  ... energy kept", k2.keptDb, shiftedDb, 0.01});
  checks.push_back({"  ... worst band", k2.bandDb, shiftedDb, 0.02});
  // Material generated at tempo 1.08 already places each event at its source time / 1.08, so with
  // the same tempo given to clickErrors it must read as perfect.
  const ClickErrors ideal =
      clickErrors(source(clicks(kRate, 7, {}, kKeyLock.tempo), kEventTake), clicksClean, kKeyLock.tempo);
  checks.push_back({"clicks as an ideal key lock at 1.08 plays them: delay", ideal.delayMs, 0, 0.02});
  checks.push_back({"  ... pre-echo", ideal.preEchoDb, 0, 0.3});
  checks.push_back({"  ... energy kept", ideal.keptDb, 0, 0.05});
  checks.push_back({"  ... worst band", ideal.bandDb, 0, 0.1});
  checks.push_back({"  ... noise dip", ideal.dipDb, 0, 1.2});
  Faults echo;
  echo.preEchoDb = -10;
  const ClickErrors k3 = clickErrors(source(clicks(kRate, 7, echo), kEventTake), clicksClean, 1);
  // A copy of a 0.8 click 10 dB down has energy 0.64 × 0.1 per channel over one sample (1/kRate
  // s), doubled for two channels; the noise term is the noise energy of both channels over the 28
  // ms window that preEchoDb compares against.
  const double copy = 2 * 0.64 * 0.1 / kRate, noise = 2 * clicksClean.noise * clicksClean.noise * 0.028;
  checks.push_back({"clicks with a copy 10 dB down 10 ms before: pre-echo", k3.preEchoDb,
                    10 * std::log10(1 + copy / noise), 0.5});
  Faults quiet;
  quiet.clickDb = -2;
  const ClickErrors k4 = clickErrors(source(clicks(kRate, 7, quiet), kEventTake), clicksClean, 1);
  // Every band of the clicks must fall by the planted 2 dB.
  checks.push_back({"clicks 2 dB quieter: energy kept", k4.keptDb, -2, 0.05});
  checks.push_back({"  ... worst band", k4.bandDb, -2, 0.2});
  Faults dip;
  dip.dipDb = 10;
  const ClickErrors k5 = clickErrors(source(clicks(kRate, 7, dip), kEventTake), clicksClean, 1);
  // The planted dip covers 5 to 15 ms after each click, wide enough to contain whole 3 ms dip
  // windows.
  checks.push_back({"noise 10 dB down from 5 to 15 ms after each click: dip", k5.dipDb, 10, 1});

  const Material drumsClean = drums(kRate, 7);
  // Delay 0, because the unprocessed source plays each event at its own time.
  const DrumErrors d0 = drumErrors(source(drumsClean, kEventTake), drumsClean, 1, 0);
  checks.push_back({"drums: kick onset error, mean (ms)", d0.onsetMeanMs, 0, 0.01});
  checks.push_back({"drums: kick attack energy (dB)", d0.kickDb, 0, 0.01});
  checks.push_back({"drums: hat energy (dB)", d0.hatDb, 0, 0.01});
  checks.push_back({"drums: worst third octave (dB)", d0.thirdDb, 0, 0.05});
  // As with the clicks, drums generated at tempo 1.08 must match the source measured at that
  // tempo.
  const DrumErrors idealDrums =
      drumErrors(source(drums(kRate, 7, {}, kKeyLock.tempo), kEventTake), drumsClean, kKeyLock.tempo, 0);
  checks.push_back({"drums as an ideal key lock at 1.08 plays them: onset error", idealDrums.onsetMeanMs, 0, 0.02});
  checks.push_back({"  ... kick attack energy", idealDrums.kickDb, 0, 0.1});
  checks.push_back({"  ... hat energy", idealDrums.hatDb, 0, 0.05});
  checks.push_back({"  ... worst third octave", idealDrums.thirdDb, 0, 0.2});
  Faults late;
  late.kickLateMs = 2;
  // Every kick is 2 ms late, so both the mean and the worst onset error must read 2 ms.
  const DrumErrors d1 = drumErrors(source(drums(kRate, 7, late), kEventTake), drumsClean, 1, 0);
  checks.push_back({"kicks 2 ms late: onset error, mean", d1.onsetMeanMs, 2, 0.05});
  checks.push_back({"  ... worst", d1.onsetWorstMs, 2, 0.1});
  Faults soft;
  soft.kickDb = -1.5;
  // Softer kicks must lower the kick energy and the loudest third-octave bands by 1.5 dB while
  // leaving the hats as they are.
  const DrumErrors d2 = drumErrors(source(drums(kRate, 7, soft), kEventTake), drumsClean, 1, 0);
  checks.push_back({"kicks 1.5 dB quieter: kick attack energy", d2.kickDb, -1.5, 0.05});
  checks.push_back({"  ... worst third octave", d2.thirdDb, -1.5, 0.2});
  checks.push_back({"  ... hat energy", d2.hatDb, 0, 0.05});
  // Passing the inserted delay to drumErrors must cancel it, showing the measure takes the given
  // delay out.
  const DrumErrors d3 = drumErrors(delayed(source(drumsClean, kEventTake), 1.5), drumsClean, 1, 1.5);
  checks.push_back({"drums played 1.5 ms late, measured with that delay: onset error", d3.onsetMeanMs, 0, 0.02});
  const Material drumsShifted = drums(kRate, 7, {}, 1, kKeyShift.pitch);
  // Softened shifted drums against the clean shifted ideal: only the planted 1.5 dB may show, not
  // the shift.
  const DrumErrors d4 = drumErrors(source(drums(kRate, 7, soft, 1, kKeyShift.pitch), kEventTake), drumsShifted, 1, 0);
  checks.push_back({"ideal +2 semitone drums, kicks 1.5 dB quieter: kick attack energy", d4.kickDb, -1.5, 0.05});
  checks.push_back({"  ... worst third octave", d4.thirdDb, -1.5, 0.2});
  checks.push_back({"  ... hat energy", d4.hatDb, 0, 0.05});
  checks.push_back({"  ... onset error", d4.onsetMeanMs, 0, 0.02});
  return printChecks(checks);
}

// ---- Quality

const Engine kAll[] = {Engine::kOurs, Engine::kR2, Engine::kR3, Engine::kSoundTouch};

// One row of the table: a value per engine, and how to rank them.
struct Row {
  std::string what;
  // kSmallest ranks by |value|, kLowest and kHighest by the signed value.
  enum Rank { kSmallest, kLowest, kHighest } rank = kSmallest;  // |value|, value, value
  std::vector<double> values;
  std::vector<std::string> notes;  // what the value refers to, per engine (may be empty)
};

struct Table {
  std::string title;
  std::vector<Row> rows;
};

// Strictly better only, so in a tie the earlier engine keeps the mark.
bool better(Row::Rank rank, double a, double b) {
  switch (rank) {
    case Row::kSmallest: return std::abs(a) < std::abs(b);
    case Row::kLowest: return a < b;
    case Row::kHighest: return a > b;
  }
  return false;
}

// Compact frequency note for a cell: 440 gives "@440", 14000 gives "@14k", 1300 gives "@1.3k".
std::string hz(double f) {
  char s[32];
  std::snprintf(s, sizeof s, f >= 1000 ? "@%gk" : "@%g", f >= 1000 ? f / 1000 : f);
  return s;
}

// Plays every engine through the tones, the chord, the clicks and the drums for one source rate
// and case, keeps each engine's worst readings, and turns them into rows; CPU time and seconds
// played add up over all these takes.
Table measure(int rate, const Case& c, const std::vector<Engine>& engines) {
  Table t;
  t.title = std::string(rate == 44100 ? "44.1" : "48") + " kHz source, " + c.name;
  std::vector<PartialErrors> tones(engines.size()), chords(engines.size());
  std::vector<double> floorHz(engines.size());
  // The floor starts far below any reading so that the first tone replaces it; a higher floor is
  // worse.
  for (PartialErrors& w : tones) w.floorDb = -1e9;
  std::vector<ClickErrors> cl(engines.size());
  std::vector<DrumErrors> dr(engines.size());
  std::vector<double> cpu(engines.size()), played(engines.size());
  // Adds a take's per-block CPU microseconds as seconds and its output length in seconds, for the
  // speed row at the end.
  const auto account = [&](size_t e, const Take& take) {
    for (const double us : take.blockMicros) cpu[e] += us / 1e6;
    played[e] += static_cast<double>(take.frames()) / take.rate;
  };
  for (const double f : kTones) {
    const Material m = tone(rate, f, 4);
    for (size_t e = 0; e < engines.size(); ++e) {
      const Take take = play(engines[e], m, c, kToneTake);
      account(e, take);
      const PartialErrors p = partialErrors(take, m, c);
      PartialErrors& w = tones[e];
      // Only a reading with a larger magnitude replaces the worst so far, carrying its partial's
      // frequency with it.
      if (std::abs(p.cents) > std::abs(w.cents)) w.cents = p.cents, w.centsHz = p.centsHz;
      if (std::abs(p.db) > std::abs(w.db)) w.db = p.db, w.dbHz = p.dbHz;
      if (p.floorDb > w.floorDb) w.floorDb = p.floorDb, floorHz[e] = f;
    }
  }
  const Material chordM = chord(rate, 4), clickM = clicks(rate, 7), drumM = drums(rate, 7);
  // What an ideal stretcher plays: under key shift, each event with its content played faster.
  const Material clickIdeal = clicks(rate, 7, {}, 1, c.pitch), drumIdeal = drums(rate, 7, {}, 1, c.pitch);
  for (size_t e = 0; e < engines.size(); ++e) {
    Take take = play(engines[e], chordM, c, kToneTake);
    account(e, take);
    chords[e] = partialErrors(take, chordM, c);
    take = play(engines[e], clickM, c, kEventTake);
    account(e, take);
    cl[e] = clickErrors(take, clickIdeal, c.tempo);
    take = play(engines[e], drumM, c, kEventTake);
    account(e, take);
    // The drum measure takes out the delay that the clicks found, so the clicks must be measured
    // first.
    dr[e] = drumErrors(take, drumIdeal, c.tempo, cl[e].delayMs);
  }
  // Appends a row with one value per engine; with no at function every note is empty.
  const auto row = [&](const char* what, Row::Rank rank, const std::function<double(size_t)>& value,
                       const std::function<double(size_t)>& at = nullptr) {
    Row r{what, rank, {}, {}};
    for (size_t e = 0; e < engines.size(); ++e) {
      r.values.push_back(value(e));
      r.notes.push_back(at ? hz(at(e)) : "");
    }
    t.rows.push_back(r);
  };
  // Tones and the chord together for the per-partial errors.
  const auto worse = [](double a, double b) { return std::abs(a) >= std::abs(b) ? a : b; };
  // On equal magnitudes the tone reading and its frequency win over the chord's.
  row("pitch error, worst partial (cents)", Row::kSmallest, [&](size_t e) { return worse(tones[e].cents, chords[e].cents); },
      [&](size_t e) { return std::abs(tones[e].cents) >= std::abs(chords[e].cents) ? tones[e].centsHz : chords[e].centsHz; });
  row("level error, worst partial (dB)", Row::kSmallest, [&](size_t e) { return worse(tones[e].db, chords[e].db); },
      [&](size_t e) { return std::abs(tones[e].db) >= std::abs(chords[e].db) ? tones[e].dbHz : chords[e].dbHz; });
  // A lower floor means fewer artefacts, so this row ranks by the signed value.
  row("artefact floor, worst single tone (dB)", Row::kLowest, [&](size_t e) { return tones[e].floorDb; },
      [&](size_t e) { return floorHz[e]; });
  row("artefact floor, chord (dB)", Row::kLowest, [&](size_t e) { return chords[e].floorDb; });
  row("pre-echo before clicks (dB over the noise)", Row::kSmallest, [&](size_t e) { return cl[e].preEchoDb; });
  row("click energy kept, 20 Hz-16 kHz (dB)", Row::kSmallest, [&](size_t e) { return cl[e].keptDb; });
  row("click energy kept, worst band (dB)", Row::kSmallest, [&](size_t e) { return cl[e].bandDb; },
      [&](size_t e) { return cl[e].bandHz; });
  row("kick attack energy kept (dB)", Row::kSmallest, [&](size_t e) { return dr[e].kickDb; });
  row("hi-hat energy kept (dB)", Row::kSmallest, [&](size_t e) { return dr[e].hatDb; });
  row("drum loop, worst third octave (dB)", Row::kSmallest, [&](size_t e) { return dr[e].thirdDb; },
      [&](size_t e) { return dr[e].thirdHz; });
  row("kick onset error, mean |error| (ms)", Row::kSmallest, [&](size_t e) { return dr[e].onsetMeanMs; });
  row("kick onset error, worst (ms)", Row::kSmallest, [&](size_t e) { return dr[e].onsetWorstMs; });
  row("noise dip near clicks (dB)", Row::kSmallest, [&](size_t e) { return cl[e].dipDb; });
  row("delay of the clicks (ms)", Row::kSmallest, [&](size_t e) { return cl[e].delayMs; });
  // Output seconds per CPU second over every take of this table.
  row("x real time on this material (CPU)", Row::kHighest, [&](size_t e) { return played[e] / cpu[e]; });
  return t;
}

// Prints a table with the best value of each row marked; returns the quality rows where a peer
// beats ours by more than 0.05 (so that ties within measuring noise do not count).
std::vector<std::string> print(const Table& t, const std::vector<Engine>& engines) {
  // Collects the titles and rows where a peer is ahead of ours.
  std::vector<std::string> behind;
  std::printf("\n%-44s", t.title.c_str());
  for (const Engine e : engines) std::printf(" %15s", nameOf(e));
  std::printf("\n");
  for (const Row& r : t.rows) {
    // Index 0 is ours, since engines always begin with Engine::kOurs.
    size_t best = 0;
    for (size_t e = 1; e < r.values.size(); ++e) {
      if (better(r.rank, r.values[e], r.values[best])) best = e;
    }
    std::printf("  %-42s", r.what.c_str());
    for (size_t e = 0; e < r.values.size(); ++e) {
      char cell[48];
      std::snprintf(cell, sizeof cell, "%.2f%s%s", r.values[e], r.notes[e].c_str(), e == best ? "*" : "");
      std::printf(" %15s", cell);
    }
    std::printf("\n");
    // Speed has its own target (against R2); the second peer library is far quicker by design.
    if (r.rank != Row::kHighest && best != 0 && better(r.rank, r.values[best], r.values[0]) &&
        std::abs(std::abs(r.values[best]) - std::abs(r.values[0])) > 0.05) {
      behind.push_back(t.title + ": " + r.what);
    }
  }
  return behind;
}

// Returns NaN when no row has that name, so any comparison made with it fails and the target reads
// as missed.
double valueOf(const Table& t, const char* what, size_t engine = 0) {
  for (const Row& r : t.rows) {
    if (r.what == what) return r.values[engine];
  }
  return NAN;
}

// ---- Throughput

struct Speed {
  double realTime, worstMicros, p999Micros;
};

// Needs at least one block; the p99.9 index rounds down, so 20000 blocks give index 19980.
Speed speedOf(const Take& t) {
  std::vector<double> times = t.blockMicros;
  std::sort(times.begin(), times.end());
  return Speed{t.realTime(), times.back(), times[static_cast<size_t>(static_cast<double>(times.size()) * 0.999)]};
}

// Ours' throughput over R2's, key lock then key shift.
std::pair<double, double> throughput(const std::vector<Engine>& engines) {
  // 30 s of material, of which each engine plays 20 s of output.
  const Material m = music(44100, 30);
  std::printf("\nThroughput on 20 s of music from a 44.1 kHz source (ours plays at 48 kHz):\n");
  std::printf("  %-12s %-16s %12s %17s %17s\n", "stretcher", "case", "x real time", "worst block (us)", "p99.9 block (us)");
  double ratio[2] = {NAN, NAN};
  int i = 0;
  for (const Case& c : {kKeyLock, kKeyShift}) {
    double ours = 0;
    for (const Engine e : engines) {
      const Speed s = speedOf(play(e, m, c, 20));
      std::printf("  %-12s %-16s %12.1f %17.1f %17.1f\n", nameOf(e), c.name, s.realTime, s.worstMicros, s.p999Micros);
      if (e == Engine::kOurs) ours = s.realTime;
      if (e == Engine::kR2) ratio[i] = ours / s.realTime;
    }
    ++i;
  }
  return {ratio[0], ratio[1]};
}

}  // namespace
}  // namespace stretch_bench

int main(int argc, char** argv) {
  using namespace stretch_bench;
  // Only the first argument is looked at.
  const bool oursOnly = argc > 1 && std::strcmp(argv[1], "--ours") == 0;
  std::vector<Engine> engines(std::begin(kAll), std::end(kAll));
  if (oursOnly) engines = {Engine::kOurs};

  // The checks come first so that their verdict can be printed under the tables.
  const int failedChecks = checkMeasures();
  std::vector<Table> tables;
  std::vector<std::string> behind;
  // Tables come in this order: 44.1 kHz key lock, 44.1 kHz key shift, 48 kHz key lock, 48 kHz key
  // shift.
  for (const int rate : {44100, 48000}) {
    for (const Case& c : {kKeyLock, kKeyShift}) {
      tables.push_back(measure(rate, c, engines));
      const std::vector<std::string> b = print(tables.back(), engines);
      behind.insert(behind.end(), b.begin(), b.end());
    }
  }
  const auto [lockRatio, shiftRatio] = throughput(engines);

  std::printf("\nTargets (ours):\n");
  const auto target = [](const char* what, bool met, double value) {
    std::printf("  %-62s %8.2f  %s\n", what, value, met ? "met" : "MISSED");
  };
  // The first table is 44.1 kHz key lock, as the loop order above makes it.
  const Table& lock44 = tables[0];
  // The worse (higher) of the two floors must meet the target.
  const double floor44 = std::max(valueOf(lock44, "artefact floor, worst single tone (dB)"),
                                  valueOf(lock44, "artefact floor, chord (dB)"));
  target("44.1 kHz key-lock floor, tones and chord, at most -60 dB", floor44 <= -60, floor44);
  // band keeps the click reading with the largest magnitude, with its sign, over both click rows
  // of every table.
  double band = 0, onset = 0, dip = 0;
  for (const Table& t : tables) {
    for (const char* what : {"click energy kept, 20 Hz-16 kHz (dB)", "click energy kept, worst band (dB)"}) {
      if (std::abs(valueOf(t, what)) > std::abs(band)) band = valueOf(t, what);
    }
    // Only the key-shift tables have "semitones" in their titles.
    if (t.title.find("semitones") != std::string::npos) onset = std::max(onset, valueOf(t, "kick onset error, mean |error| (ms)"));
    dip = std::max(dip, valueOf(t, "noise dip near clicks (dB)"));
  }
  target("click energy kept within 1 dB at every band, every case", std::abs(band) <= 1, band);
  target("kick onset error under key shift at most 1 ms on average", onset <= 1, onset);
  target("noise dip near clicks at most 3 dB, every case", dip <= 3, dip);
  // Throughput against R2 and the rows where a peer is ahead mean nothing without the peers.
  if (!oursOnly) {
    target("throughput at least 3x R2's, key lock", lockRatio >= 3, lockRatio);
    target("throughput at least 3x R2's, key shift", shiftRatio >= 3, shiftRatio);
    std::printf("Measures where a peer is ahead of ours (beyond 0.05):%s\n", behind.empty() ? " none" : "");
    for (const std::string& b : behind) std::printf("  %s\n", b.c_str());
  }
  if (failedChecks > 0) std::printf("%d checks of the measures FAILED: the tables above cannot be trusted\n", failedChecks);
  // A nonzero exit reports failed checks only; missed targets do not change it.
  return failedChecks > 0 ? 1 : 0;
}
