#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "automix/input.h"
#include "automix/plan.h"

namespace solvane::automix {

// Learns transitions from the user. Fed the same snapshots as the automix, it notices the user
// bringing a second deck in while one plays alone, records every move of the mixer controls in
// beats of the outgoing track until the outgoing track has been taken out, simplifies the
// curves and queues the transition as a Recording, stored as if made from deck 0 into deck 1.
// It produces no actions and shares nothing with the automix.
//
// Not synchronised: each object is used by one thread at a time.
class Recorder {
 public:
  // One finished recording.
  struct Done {
    int32_t from = 0;  // the deck that was outgoing
    int32_t fromTrack = 0;
    int32_t toTrack = 0;
    Recording recording;
  };
  static constexpr size_t kMostWaiting = 4;
  static constexpr double kMostBeats = 512;

  // One snapshot (already sanitised); `suspend` keeps anything from being recorded.
  void step(const Input& input, bool suspend);
  // The oldest finished recording; false when none waits.
  bool take(Done& out);

 private:
  struct Watch {
    int32_t id;  // stored numbering: deck 0 outgoing, deck 1 incoming
    float last;
  };

  double moved(int deck, const Deck& d);
  void recording(const Input& input, bool suspend, double outgoing, double incoming);
  void begin(const Input& input, int from);
  void record(const Input& input);
  void fx(const Input& input, double beat);
  void end();
  void abandon() { active_ = false; }
  // The present value of a watched control on the real decks, in stored numbering.
  float watched(const Input& input, int id) const;
  // Waits while the incoming deck is silent; false once it has been silent for 4 beats.
  bool stillHeard(bool incomingAudible);

  bool active_ = false;
  int32_t pending_ = -1;  // the deck heard alone at the previous step
  int32_t from_ = 0;
  int32_t fromTrack_ = 0;
  int32_t toTrack_ = 0;
  double elapsed_ = 0;
  double startElapsed_ = 0;
  double endBeat_ = -1;      // end mark: where the outgoing deck fell silent
  double endIncoming_ = 0;   // the incoming beat at the end mark
  double jumpIncoming_ = -1; // jump mark: the incoming beat when the outgoing deck jumped
  double quietFrom_ = -1;    // where the incoming deck fell silent
  int32_t loops_[2] = {};
  int32_t fxSeen_ = 0;
  int32_t seenTrack_[2] = {};
  double lastBeat_[2] = {};
  double stepBeats_[2] = {};
  Recording current_;
  std::vector<Watch> watch_;
  std::deque<Done> done_;
};

}  // namespace solvane::automix
