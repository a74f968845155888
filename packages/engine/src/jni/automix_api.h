#pragma once

// The flat interface of the automix, under the JNI adapters. Internal to the library. None of
// these checks the handle except solvane_automix_destroy.

#include <cstdint>

#include "automix/action.h"
#include "automix/input.h"
#include "automix/records.h"

namespace solvane::automix {
class AutoMix;
}

// The records that cross: the input snapshot (stem state as the two flags stemsReady and
// stemsPending), one action, and the status, laid out as the automix's own types.
using solvane_automix_input = solvane::automix::Input;
using solvane_automix_action = solvane::automix::Action;
using solvane_automix_status = solvane::automix::Status;

// One published option.
struct solvane_automix_option {
  char name[32];  // technique name, at most 31 bytes and NUL
  int32_t technique;
  float length;  // beats
  float wait;    // beats until it would start
  uint8_t stems[128];  // preview: outgoing then incoming deck, stems 0..3, 16 moments each
  int32_t chosen;
};

// The JVM's form of the records: 82 doubles of input, 5 doubles per action.
inline constexpr int kAutomixInputDoubles = 82;
inline constexpr int kAutomixActionDoubles = 5;
// The most options published at once.
inline constexpr int kAutomixMostOptions = 4;

solvane::automix::AutoMix* solvane_automix_create();
void solvane_automix_destroy(solvane::automix::AutoMix* automix);
void solvane_automix_enable(solvane::automix::AutoMix* automix, bool on);
bool solvane_automix_mix_now(solvane::automix::AutoMix* automix);
// Sanitises the input, steps, copies the first min(capacity, n) actions to out and returns n.
// The action list is kept per calling thread and reused.
int solvane_automix_step(solvane::automix::AutoMix* automix, const solvane_automix_input* input,
                         solvane_automix_action* out, int capacity);
int solvane_automix_off(solvane::automix::AutoMix* automix, solvane_automix_action* out, int capacity);
// The actions of the calling thread's last step or off, all of them; *count receives how many.
const solvane_automix_action* solvane_automix_last_actions(int* count);
// Fills the status record and returns its state.
int solvane_automix_get_status(solvane::automix::AutoMix* automix, solvane_automix_status* out);
// Fills up to capacity option records; returns how many options are published.
int solvane_automix_options(solvane::automix::AutoMix* automix, solvane_automix_option* out, int capacity);
void solvane_automix_pick(solvane::automix::AutoMix* automix, int technique);
// Installs a deck's track map; an invalid one clears the deck's map. Decks other than 0, 1 are
// ignored. `stems`, when not null, holds 4 x count bytes, stem-major.
void solvane_automix_set_map(solvane::automix::AutoMix* automix, int deck, int track, double bpm, double firstBeatMs,
                             int beatsPerBar, int count, const float* c0, const float* c1, const float* c2,
                             const float* c3, const float* c4, const unsigned char* kinds, const unsigned char* marks,
                             const unsigned char* stems);
void solvane_automix_clear_map(solvane::automix::AutoMix* automix, int deck);
// Holds a tape transition (start ms, cue ms, length in beats) for a pair of tracks; an invalid
// tape clears. Returns whether a tape is now held.
bool solvane_automix_set_tape(solvane::automix::AutoMix* automix, int fromTrack, int toTrack, const double* tape,
                              bool use);

// The input record from the JVM's 82 doubles: integers truncated toward zero (beyond the
// 32-bit range: its ends; NaN: 0), flags true for any value but 0.
void solvane_automix_input_from_doubles(const double* values, solvane_automix_input* out);
// An action as the JVM's 5 doubles: kind, deck, id, value, settled (1 or 0).
void solvane_automix_action_to_doubles(const solvane_automix_action& action, double* out);
