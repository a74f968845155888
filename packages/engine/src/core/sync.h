#pragma once

#include "core/voice.h"

namespace solvane {

// Tempo sync, computed from the decks' state in one direction: who follows whom, at what rate,
// how far out of phase, and the bends and jumps that bring followers into step. Audio thread.

int lead(const Voices& voices, int d);
int pickLead(const Voices& voices, int d);
inline bool follows(const Voices& voices, int d) { return lead(voices, d) >= 0; }
bool followsMovingLeader(const Voices& voices, int d);
bool leadsTo(const Voices& voices, int a, int b);

// Rates relative to the track's own speed.
double ownRate(const Voices& voices, int d);
double syncRate(const Voices& voices, int d);
double tempoRate(const Voices& voices, int d);
double baseRate(const Voices& voices, int d);

double beatsPerOther(const Voices& voices, int d);
double syncPeriod(const Voices& voices, int d);
double beatError(const Voices& voices, int d);
double beatSpan(const Voices& voices, int d);
double onSameBeat(const Voices& voices, int d, double from, double to);
bool keepsBeat(const Voices& voices, int d);

// Moves deck d onto its leader's beat phase.
void alignBeats(Voices& voices, int d);
// Moves every follower's bend toward half its beat error, over a piece of `frames`.
void updateBends(Voices& voices, int frames, int rate);

}  // namespace solvane
