#pragma once

#include <cstdint>
#include <vector>

#include "automix/action.h"
#include "automix/cue_memory.h"
#include "automix/effects.h"
#include "automix/input.h"
#include "automix/plan.h"
#include "automix/records.h"
#include "automix/track_map.h"

namespace solvane::automix {

// Plays a two-deck set by itself: keeps one deck live, notices an unplayed track on the other
// deck, plans a transition into it, performs it beat by beat, steps aside where the user takes
// a control over, puts borrowed controls back and asks for the next track. A pure state
// machine: time passes only through the deck positions of successive inputs, and it touches
// nothing but the actions it returns.
//
// Not synchronised: all calls for one object must come from one thread at a time.
class AutoMix {
 public:
  enum class Ending { kLanded, kAborted, kStopped };
  static constexpr int kMaxOptions = 4;

  // One step: reads the snapshot (already sanitised) and replaces `actions` with what to do.
  void step(const Input& input, std::vector<Action>& actions);
  // The orderly stop: the actions that put borrowed controls back, then disabled. Returns the
  // number of actions.
  int off(std::vector<Action>& actions);
  // Switching on or off starts afresh, keeping track maps, the held recording or tape, queued
  // glides and the last input.
  void enable(bool on);
  // The user asks for the transition to start at the next bar; true when that was taken.
  bool mixNow();
  // The user picks an option's technique; 100 selects the held recording.
  void pick(int technique);
  // Copies up to `capacity` published options; returns how many are published.
  int options(MixOption* out, int capacity) const;
  void setMap(int deck, const TrackMap& map);
  void clearMap(int deck);
  // Holds a tape transition for a pair of tracks (null or a zero track clears); true when
  // something is held.
  bool setTape(int fromTrack, int toTrack, const TapeMix* tape, bool use);
  void setRecording(int fromTrack, int toTrack, const Recording* recording, bool use);

  // The status record, with the generation of the published options.
  Status status() const;
  // The plan of the transition under way, or null when none runs.
  const Plan* running() const { return s_.mixing ? &s_.run.plan : nullptr; }
  bool enabled() const { return s_.enabled; }
  // The installed map of a deck, or null.
  const TrackMap* map(int deck) const;

 private:
  struct DeckMemory {
    int32_t played = 0;     // track id marked as played
    int32_t prepared = 0;   // track id prepare() ran for
    int32_t seen = 0;
    int steady = 0;         // steps the seen track has been there, up to kSteadySteps
    int32_t loadAsked = -1; // track present when the next track was asked for, -1 none
  };

  // The transition being performed.
  struct Run {
    int from = 0;
    int to = 1;
    int32_t fromTrack = 0;
    int32_t toTrack = 0;
    Plan plan;
    bool entered = false;  // play was pressed on the incoming deck
    size_t nextEvent = 0;
    double elapsed = 0;  // beats, counted by steps for plans that follow them
    double lastBeat = 0;
    double lastElapsed = 0;
    EffectBook effects;
    int loopPad = -1;  // id of the loop pad the automix engaged
    double loopBeats = 0;
  };

  // The incoming deck's tempo returning to its own after a synced transition.
  struct Ramp {
    bool armed = false;
    int deck = 0;
    int32_t track = 0;
    double startBeat = -1;
    float startValue = 0;
  };

  struct Touch {
    int id;
    float value;  // last written by the automix
  };

  // A borrowed control going back over some beats of a deck that keeps playing.
  struct Glide {
    int deck;
    int32_t track;
    int id;
    float target;
    double length;  // beats
    double startBeat = -1;
    float startValue = 0;
  };

  // What a plan from track maps depends on besides the tracks, the maps and the pick: when
  // any of it changes, the plan is made again.
  struct PlanKey {
    int32_t stems = 0;  // stemsReady of the incoming deck x 256 + of the outgoing deck
    bool waitingForStems = false;
    int32_t key[2] = {};  // outgoing, incoming
    int32_t keyShift[2] = {};
    double bpm[2] = {};
    double firstBeat[2] = {};
    double duration[2] = {};
    float tempoRange = 0;  // outgoing
    bool looping = false;  // outgoing
    unsigned techniqueMask = 0;
    bool operator==(const PlanKey&) const = default;
  };

  // The last plan made from both track maps, and what it was made from.
  struct MappedPlan {
    Plan plan;
    int32_t tracks[2] = {};  // outgoing, incoming; 0 when forgotten
    int32_t mapsGeneration = -1;
    PlanKey key;
  };

  struct OptionList {
    MixOption options[kMaxOptions];
    double startBeats[kMaxOptions] = {};
    int count = 0;
    int chosen = -1;
    int deck = -1;
  };

  // The held recording or tape, for one pair of tracks, and the option made from it.
  struct Held {
    bool held = false;
    int32_t fromTrack = 0;
    int32_t toTrack = 0;
    Recording recording;
    bool use = false;
    bool tapeMode = false;
    bool tapeStarted = false;
    Plan plan;  // rebuilt for the present decks
    bool hasExtra = false;
    MixOption extra;
    double extraStart = 0;
    int extraDeck = -1;
  };

  // Everything enable() starts afresh.
  struct Session {
    bool enabled = false;
    bool started = false;  // a live deck has been chosen once
    bool mixNow = false;
    bool mixing = false;
    bool tapeRun = false;
    int live = -1;
    DeckMemory decks[2];
    int32_t declined = 0;  // incoming track the user stopped during a transition, 0 none
    Run run;
    double stepBeats[2] = {};  // beats advanced per step, smoothed
    Ramp ramp;
    std::vector<Touch> touched;
    std::vector<int> taken;  // ids the user took over during the transition
    CueMemory cues[2];
    OptionList published;
    OptionList candidates;
    int picked = -1;
    int32_t pickedTrack = 0;   // the incoming track the pick was made for
    bool pickPending = false;  // the next planning step plans again for it
    bool hideOptions = false;  // withheld while stems are awaited
    MappedPlan mapped;
    std::vector<int> recent;  // techniques of the last transitions, newest first
  };

  static constexpr int kSteadySteps = 10;
  static constexpr size_t kRecent = 4;
  // A start more than half a beat in the past is too late: the plan is made from the next bar.
  static constexpr double kLateBeats = 0.5;
  // A deck that stopped this close to its end has played out.
  static constexpr double kPlayedOutMs = 1500;

  // Finding the live deck and the next track (automix.cpp).
  void advance();
  void smooth();
  void noAudibleDeck();
  void start();
  void askLoad(int deck);
  void stopSelf();
  void cutOver(int to);
  void prepare(int from, int to);
  void planStep(int from, int to);
  Plan plainPlan(int from, int to, double nowBeat) const;
  bool recordedFits(int from, int to, double nowBeat);
  void playRecording(int from, int to, double nowBeat);
  bool tapeRunning(int from, int to) const;
  void handOverToTape(int from, int to);
  void remember(int technique);

  // Planning from track maps (automix_mapped.cpp).
  bool mapped(int from, int to) const;
  PlanKey planKey(int from, int to) const;
  bool mappedPlanStale(int from, int to) const;
  // Makes the mapped plan again when what it depends on changed (or a pick waits), else
  // without maps offers the plain plan; true when the mapped plan comes from the maps.
  bool keepMappedPlanFresh(int from, int to, double nowBeat);
  void replan(int from, int to, double nowBeat, bool now);
  void forgetMappedPlan() { s_.mapped.tracks[0] = s_.mapped.tracks[1] = 0; }

  // Performing a plan (automix_run.cpp).
  void begin(int from, int to, const Plan& plan);
  void runMix();
  double elapsedBeats();
  void runLanes(double elapsed);
  void fire(const Event& event);
  void finish();
  void abortMix();
  void landLanes(bool incomingOnly);
  void endLoop();
  void restore(Ending ending);
  void runTape();
  void tapeOff();
  void runRamp();
  void runGlides(bool immediate);

  // Options (automix_options.cpp).
  void onlyOption(int from, const Plan& plan);
  void setOptions(const OptionList& candidates);
  void publishOptions();
  void endOptions();
  void clearOptionState();
  void emptyPublished(int deck);
  bool waitingForStems(int from) const;

  // Writing controls (automix_run.cpp).
  void set(int id, float value, bool settled);
  void press(int id) { pressControl(*out_, id); }
  float current(int id) const { return controlValue(*in_, id); }
  Touch* touchOf(int id);
  bool userMoved(int id);  // written by us, and changed since by more than 0.002
  bool isTaken(int id) const;
  void dropTouch(int id);
  bool writtenThisStep(int id) const;

  void setStatus(int state, int from, int to);
  // Beats until the plan starts and its text (none while options are withheld, unless `always`).
  void showPlan(const Plan& plan, double nowBeat, bool always = true);
  const Deck& deck(int d) const { return in_->decks[d]; }
  // The deck holds a track with a length that has not been played yet.
  bool holdsNew(int d) const;

  Session s_;
  Status status_;
  // Kept across enable().
  TrackMap maps_[2];
  bool hasMap_[2] = {};
  int32_t mapsGeneration_ = 0;
  Held held_;
  std::vector<Glide> glides_;
  Input previous_ = [] {
    Input in;
    in.fxType = 2;
    return in;
  }();
  std::vector<Action> last_;
  int32_t optionsGeneration_ = 0;

  // The input and the action list of the call under way.
  const Input* in_ = nullptr;
  std::vector<Action>* out_ = nullptr;
};

}  // namespace solvane::automix
