#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "automix/input.h"
#include "automix/track_map.h"

namespace solvane::automix::testing {

// A track map written section by section, so that a test states its music in a line:
//
//   "8 D--- .4 | 16 DBMV .8 k2 | 8 -B-V .5 k4 p4"
//
// Each section: its length in bars, which stems sound (drums, bass, melody, vocals; a capital
// letter at 0.8, a small one at 0.3, a digit at that many tenths, '-' silent), its energy, then optionally its kind (k0..k5),
// how often a phrase starts (p8 by default: at the section's first bar and every 8 bars after)
// and the stems whose separation is unreliable there (u followed by four letters or dashes, as
// for the stems). One map point per bar of 4 beats.
struct MapText {
  std::vector<float> curves[TrackMap::kCurves];
  std::vector<uint8_t> kind;
  std::vector<uint8_t> mark;
  std::vector<uint8_t> unreliable;  // stem-major, 4 x bars
  bool anyUnreliable = false;

  explicit MapText(const std::string& text) {
    std::stringstream sections(text);
    std::string section;
    std::vector<uint8_t> flags[TrackMap::kStems];
    while (std::getline(sections, section, '|')) {
      std::stringstream words(section);
      int bars = 0;
      std::string stems;
      float energy = 0;
      words >> bars >> stems >> energy;
      int k = 0;
      int phrase = 8;
      std::string bad = "----";
      for (std::string w; words >> w;) {
        if (w[0] == 'k') k = std::atoi(w.c_str() + 1);
        if (w[0] == 'p') phrase = std::atoi(w.c_str() + 1);
        if (w[0] == 'u') bad = w.substr(1);
      }
      for (int i = 0; i < bars; ++i) {
        for (int s = 0; s < TrackMap::kStems; ++s) {
          const char c = stems[static_cast<size_t>(s)];
          curves[s].push_back(c == '-' ? 0.0f : c >= '0' && c <= '9' ? (c - '0') / 10.0f : c >= 'a' ? 0.3f : 0.8f);
          flags[s].push_back(bad[static_cast<size_t>(s)] != '-' ? 1 : 0);
          anyUnreliable = anyUnreliable || bad[static_cast<size_t>(s)] != '-';
        }
        curves[TrackMap::kCurves - 1].push_back(energy);
        kind.push_back(static_cast<uint8_t>(k));
        mark.push_back(i % phrase == 0 ? 1 : 0);
      }
    }
    for (const auto& f : flags) unreliable.insert(unreliable.end(), f.begin(), f.end());
  }

  int bars() const { return static_cast<int>(kind.size()); }

  // The map on a grid of `bpm` whose first beat lies at `firstBeat` ms.
  TrackMap map(int32_t track, double bpm, double firstBeat = 0) const {
    TrackMap m;
    const float* c[TrackMap::kCurves];
    for (int i = 0; i < TrackMap::kCurves; ++i) c[i] = curves[i].data();
    m.assign(track, bpm, firstBeat, 4, bars(), c, kind.data(), mark.data(),
             anyUnreliable ? unreliable.data() : nullptr);
    return m;
  }

  // A deck holding the track, stopped at its start, stems ready.
  Deck deck(int32_t track, double bpm, double firstBeat = 0) const {
    Deck d;
    d.track = track;
    d.bpm = bpm;
    d.firstBeat = firstBeat;
    d.duration = firstBeat + bars() * 4 * 60000 / bpm;
    d.fader = 0.8f;
    d.stemsReady = true;
    return d;
  }
};

}  // namespace solvane::automix::testing
