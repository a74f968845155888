/*
 * Watches which decks are heard each step and turns the engine's log records and keyframes into
 * tapes. step drains records into keep, which drops keys and replayed records after a rewind, and
 * keyframes into keepKeyframe, which serializes snapshots only where a tape may start; it then
 * runs manual recording, automatic capture or solo tracking and prunes history. finish picks the
 * start key and cut builds a Tape with frames and clocks relative to it, refusing it when a grid,
 * stem readiness or starvation changed inside; finished tapes queue up to kQueued.
 */
#include "tape/tape_recorder.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/engine.h"
#include "core/press_clock.h"
#include "tape/heard_decks.h"
#include "tape/start_snapshot.h"
#include "tape/tape_stems.h"

namespace solvane {
namespace {

constexpr int64_t kAbandonAlone = 95999;     // 2 s of the old deck alone again
constexpr int64_t kAbandonSilent = 2879999;  // 60 s of silence
constexpr int64_t kHistory = 1'920'000;      // 40 s kept before the wanted start

// 32 for an empty mask, a value no deck index can equal.
int lowestOf(unsigned mask) { return mask == 0 ? 32 : std::countr_zero(mask); }

bool validDeck(int deck) { return deck >= 0 && deck < kDecks; }

}  // namespace

TapeRecorder::TapeRecorder(Engine& e) : engine(e), scratch(std::make_unique<Keyframe>()) { engine.logTo(true); }

int64_t TapeRecorder::eightBeats(int deck) const {
  // Without a key or a positive bpm it falls back to 192000. Example: 120 bpm at 48000 gives 60 /
  // 120 × 48000 × 8 = 192000.
  if (keys.empty() || !validDeck(deck) || !(keys.back().bpm[deck] > 0)) return 192000;
  return static_cast<int64_t>(std::trunc(60.0 / keys.back().bpm[deck] * engine.rate() * 8));
}

double TapeRecorder::beatFrames(int deck) const {
  // Example: 120 bpm at rate 48000 gives 24000 frames, the same as the fallback.
  if (keys.empty() || !validDeck(deck) || !(keys.back().bpm[deck] > 0)) return 24000;
  return 60.0 / keys.back().bpm[deck] * engine.rate();
}

int64_t TapeRecorder::startWant() const {
  // Manual recording wants the chosen start key, or the request frame before one is chosen;
  // automatic capture wants eight beats of the from deck before the mix start.
  if (recording) return startAt != -1 ? startAt : mixStart;
  return mixStart - eightBeats(fromDeck);
}

// The last key with a snapshot at or before the wanted frame, which works because keepKeyframe
// only appends newer frames; failing that, the first key if it is at or before mixStart and kept
// its snapshot.
const TapeRecorder::Key* TapeRecorder::startKey() const {
  const int64_t want = startWant();
  const Key* found = nullptr;
  for (const Key& k : keys) {
    if (k.frame > want) break;
    if (!k.start.empty()) found = &k;
  }
  if (found == nullptr && !keys.empty() && keys.front().frame <= mixStart && !keys.front().start.empty()) {
    found = &keys.front();
  }
  return found;
}

int64_t TapeRecorder::keptNumbers() const {
  int64_t n = 0;
  for (const Key& k : keys) n += static_cast<int64_t>(k.start.size());
  return n;
}

// taken is not cleared, so clock sequences keep rising across resets; queued tapes survive too.
void TapeRecorder::reset() {
  keys.clear();
  log.clear();
  clocks.clear();
  withdrawable = 0;
  capturing = recording = false;
  soloDeck = -1;
}

bool TapeRecorder::take(Tape& out) {
  if (tapes.empty()) return false;
  // Tapes leave in the order they were finished.
  out = std::move(tapes.front());
  tapes.erase(tapes.begin());
  return true;
}

void TapeRecorder::keep(const Logged& record) {
  if (record.type == LogType::kClock) {
    const int64_t f = record.frame;
    // The engine rewound to f: snapshots from there on no longer describe what will be heard.
    while (!keys.empty() && keys.back().frame >= f && keys.back().logCount <= taken) {
      // If the chosen start key of a manual recording is dropped, the mix start falls back to the
      // request frame.
      if (recording && keys.back().frame == startAt) {
        startAt = -1;
        mixStart = requestedAt;
      }
      keys.pop_back();
    }
    // Replayed records are logged again when the replay is rendered again.
    for (; withdrawable > 0 && !log.empty() && log.back().frame >= f; --withdrawable) log.pop_back();
    withdrawable = 0;
    // Remembers where this clock fell in the record sequence, for keepKeyframe's rewind check.
    clocks.push_back({taken, f});
    const int64_t floor = keys.empty() ? f : keys.front().frame;
    while (clocks.size() > 1 && clocks.front().frame < floor) clocks.pop_front();
  }
  // A replay clock starts the count of withdrawable records, and each record after it adds one
  // until the next clock resets the count.
  if (record.type == LogType::kReplayClock || withdrawable > 0) ++withdrawable;
  log.push_back(record);
  ++taken;
}

void TapeRecorder::keepKeyframe(const Keyframe& kf, int64_t published) {
  // Only keyframes newer than the last key are kept, so keys stay ordered by frame.
  if (!keys.empty() && kf.frame <= keys.back().frame) return;
  // A clock logged after the snapshot at or before its frame: rendered, then thrown away.
  for (auto c = clocks.rbegin(); c != clocks.rend() && c->sequence >= kf.logCount; ++c) {
    if (c->frame <= kf.frame) return;
  }
  Key key;
  key.frame = kf.frame;
  key.logCount = kf.logCount;
  for (int d = 0; d < kDecks; ++d) {
    key.trackId[d] = kf.trackId[d];
    key.rate[d] = kf.rate[d];
    key.bpm[d] = kf.bpm[d];
    key.firstBeat[d] = kf.firstBeat[d];
    // Frames converted to ms of the track. Example: 96000 frames at rate 48000 give 2000 ms.
    key.position[d] = kf.rate[d] >= 1 ? kf.state.voices[d].position / kf.rate[d] * 1000 : 0;
    key.stemsReady[d] = kf.stemsReady[d];
    key.starved[d] = kf.starved[d];
  }
  key.clock = std::llround(kf.state.press.base() + PressClock::kLead);
  key.tapeStart = kf.tapeStart;

  bool serialize = true;
  // While a manual recording has no start yet, the first key at or after the request becomes it
  // and is serialized.
  if (recording && startAt == -1) {
    if (key.frame >= mixStart) startAt = key.frame;
  } else if (capturing) {
    const int64_t want = recording ? startAt : mixStart - eightBeats(fromDeck);
    // During capture only keys up to the wanted start, tape-start keys and the newest kKeyFrames
    // before the heard frame are serialized; outside capture each key is.
    serialize = key.frame <= want || kf.tapeStart || key.frame >= published - kKeyFrames;
  }
  if (serialize) key.start = tapeStart(kf.state);
  keys.push_back(std::move(key));
}

void TapeRecorder::step(bool suppress) {
  // Read before draining, so keyframes are judged against the frame heard at the start of the
  // step.
  const int64_t published = engine.heardFrame();
  bool lost = false;
  Logged record;
  while (engine.takeLogged(record, lost)) keep(record);
  while (engine.takeKeyframe(*scratch, lost)) keepKeyframe(*scratch, published);
  // After anything was lost the history cannot be trusted, so it all goes.
  if (lost) {
    reset();
    return;
  }

  const int64_t now = engine.heardFrame();
  unsigned loaded = 0;
  const unsigned moving = engine.heardMoving(loaded);
  engine.heardControls(inputs);  // keeps the last values when none could be read
  const unsigned heard = heardDecks(inputs, moving, loaded);
  const int lowest = lowestOf(heard);
  // A request is acted on once and then cleared.
  const int8_t asked = request;
  request = -1;

  // Manual recording takes precedence; suppress only idles the automatic capture.
  if (asked == 1 || recording) {
    stepRecording(heard, lowest, asked, now);
  } else if (suppress) {
    capturing = false;
    soloDeck = -1;
  } else if (capturing) {
    stepCapture(heard, now);
  } else if (std::has_single_bit(heard)) {
    soloDeck = lowest;
  } else if (soloDeck >= 0) {
    // The deck heard alone was joined by another, or the music stopped: a transition begins.
    fromDeck = soloDeck;
    capturing = true;
    mixStart = now;
    toDeck = -1;
    fromAloneSince = -1;
    silentSince = heard == 0 ? now : -1;
    // The from deck counts as heard even when the transition starts with silence.
    heardMask = static_cast<int32_t>(heard | (1u << fromDeck));
  }
  prune(now);
}

void TapeRecorder::stepRecording(unsigned heard, int lowest, int8_t asked, int64_t now) {
  // A new request picks as start the last snapshot key at or before now, else the first after it,
  // ignoring keys older than kKeyFrames. Example: keys at now-30000, now-10000 and now+5000 give
  // now-10000.
  if (asked == 1 && !recording) {
    startAt = -1;
    capturing = recording = true;
    mixStart = requestedAt = now;
    for (const Key& k : keys) {
      if (k.start.empty() || k.frame < now - kKeyFrames) continue;
      if (k.frame <= now) {
        startAt = k.frame;
      } else {
        if (startAt == -1 || startAt > now) startAt = k.frame;
        break;
      }
    }
    // The solo deck if it is still heard, otherwise the lowest heard deck, otherwise none yet.
    fromDeck = soloDeck >= 0 && (heard & (1u << soloDeck)) != 0 ? soloDeck : heard != 0 ? lowest : -1;
    otherDeck = -1;
    heardMask = static_cast<int32_t>(heard);
    toDeck = -1;
  }

  heardMask |= static_cast<int32_t>(heard);
  // A tape replay that started since the request moves the start to it.
  for (const Key& k : keys) {
    if (!k.tapeStart || k.start.empty() || k.frame > now) continue;
    // Before a start is chosen only replays at or after the request frame count.
    if (k.frame > startAt && (startAt >= 0 || k.frame >= requestedAt)) {
      startAt = k.frame;
      mixStart = std::max(k.frame, requestedAt);
    }
  }
  // Stops on a stop request or once the recording outgrows kLongest.
  const bool stop = asked == 0 || now - mixStart > kLongest;
  bool ends = false;
  if (fromDeck < 0 && heard == 0) {
    ends = stop;  // nothing heard yet: nothing to cut
  } else {
    if (fromDeck < 0) fromDeck = lowest;
    const unsigned others = heard & ~(1u << fromDeck);
    if (others != 0) otherDeck = lowestOf(others);
    if (stop) {
      ends = true;
      if (startAt >= 0) {
        // The to deck is the lowest other deck heard now, or failing that the last other deck
        // heard.
        toDeck = others != 0 ? lowestOf(others) : otherDeck;
        // Without a start key or a to deck, the recording ends with no tape.
        if (toDeck >= 0) {
          toSince = now;
          finish(now);
        }
      }
    }
  }
  if (ends) {
    recording = capturing = false;
    toDeck = -1;
    // Solo tracking resumes from what is heard at the end.
    soloDeck = std::has_single_bit(heard) ? lowest : -1;
  }
}

void TapeRecorder::stepCapture(unsigned heard, int64_t now) {
  heardMask |= static_cast<int32_t>(heard);
  // The from deck heard alone again for longer than kAbandonAlone abandons the capture.
  if (heard == (1u << fromDeck)) {
    if (fromAloneSince == -1) fromAloneSince = now;
    if (now - fromAloneSince > kAbandonAlone) {
      capturing = false;
      soloDeck = fromDeck;
    }
    silentSince = -1;
    toDeck = -1;
  } else {
    fromAloneSince = -1;
    if (heard == 0) {
      if (silentSince == -1) silentSince = now;
      // Silence for longer than kAbandonSilent abandons the capture with no solo deck.
      if (now - silentSince > kAbandonSilent) {
        capturing = false;
        soloDeck = -1;
      }
      toDeck = -1;
    } else if (std::has_single_bit(heard)) {
      silentSince = -1;
      const int only = lowestOf(heard);
      if (only != toDeck) {
        toDeck = only;
        toSince = now;
      }
      const double bpm = keys.empty() ? 0 : keys.back().bpm[toDeck];
      const int64_t solo =
          bpm > 0 ? std::max<int64_t>(48000, static_cast<int64_t>(std::trunc(60.0 / bpm * engine.rate() * 4))) : 96000;
      if (now - toSince >= solo) finish(now);
    } else {
      // Several decks at once: no to deck yet.
      silentSince = -1;
      toDeck = -1;
    }
  }
  if (capturing && now - mixStart > kLongest) {
    capturing = false;
    soloDeck = -1;
  }
}

void TapeRecorder::prune(int64_t now) {
  int64_t horizon = now - kHistory;
  if (capturing) {
    // While capturing, history reaches back at least to the wanted start as well as kHistory.
    horizon = std::min(horizon, recording ? (startAt >= 0 ? startAt : mixStart) : mixStart - eightBeats(fromDeck));
  }
  while (keys.size() >= 2 && keys[1].frame <= horizon) keys.pop_front();
  // A key's snapshot already holds the records of its own frame.
  const int64_t covered = keys.empty() ? now : keys.front().frame;
  while (!log.empty() && log.front().frame <= covered) log.pop_front();
  // Pruning may remove records still counted as withdrawable.
  withdrawable = std::min<int64_t>(withdrawable, static_cast<int64_t>(log.size()));
  if (!capturing) return;
  // The next transition may begin as soon as this one ends and looks back eight beats of its
  // deck: the snapshots of that look-back stay.
  int64_t lookBack = 0;
  for (int d = 0; d < kDecks; ++d) lookBack = std::max(lookBack, eightBeats(d));
  // Keys inside this recent window keep their snapshots.
  const int64_t recent = now - kKeyFrames - std::min(lookBack, kHistory);
  const Key* first = startKey();
  const int64_t want = startWant();
  for (Key& k : keys) {
    // Snapshots between the wanted start and the recent window are freed, except that of the start
    // key.
    if (&k != first && k.frame > want && k.frame < recent) {
      k.start.clear();
      k.start.shrink_to_fit();
    }
  }
}

void TapeRecorder::finish(int64_t end) {
  // The to deck becomes the solo deck whether or not a tape results.
  soloDeck = toDeck;
  capturing = false;
  const Key* k = startKey();
  // No tape when no start key exists or it is not before the end.
  if (k == nullptr || k->frame >= end) return;
  Tape tape;
  if (!cut(*k, end, tape)) return;
  tapes.push_back(std::move(tape));
  // Beyond kQueued tapes the oldest is dropped.
  if (tapes.size() > kQueued) tapes.erase(tapes.begin());
}

bool TapeRecorder::cut(const Key& k, int64_t end, Tape& tape) const {
  tape.rate = engine.rate();
  tape.startFrame = k.frame;
  tape.length = end - k.frame;
  tape.fromDeck = fromDeck;
  tape.toDeck = toDeck;
  // A start key after the request (manual recording) would put the marks before the tape.
  tape.mixStart = std::clamp<int64_t>(mixStart - k.frame, 0, tape.length);
  // The mix ends where the to deck began alone, clamped between the mix start and the tape's end.
  tape.mixEnd = std::clamp<int64_t>(toSince - k.frame, tape.mixStart, tape.length);
  // Only the four lowest bits, one per deck, go into the tape.
  tape.decks = heardMask & 15;
  tape.clock = k.clock;
  for (int d = 0; d < kDecks; ++d) {
    tape.trackId[d] = static_cast<uint64_t>(k.trackId[d]);
    tape.trackRate[d] = k.rate[d];
    tape.bpm[d] = k.bpm[d];
    tape.firstBeat[d] = k.firstBeat[d];
    tape.position[d] = tape.minPosition[d] = tape.maxPosition[d] = k.position[d];
  }
  // The keys inside the tape.
  auto inside = std::find_if(keys.begin(), keys.end(), [&](const Key& x) { return x.frame >= k.frame; });
  const auto past = std::find_if(inside, keys.end(), [&](const Key& x) { return x.frame > end; });
  for (auto it = inside; it != past; ++it) {
    for (int d = 0; d < kDecks; ++d) {
      // Position ranges use only keys holding the same track as the start key.
      if (it->trackId[d] != k.trackId[d]) continue;
      tape.minPosition[d] = std::min(tape.minPosition[d], it->position[d]);
      tape.maxPosition[d] = std::max(tape.maxPosition[d], it->position[d]);
    }
  }
  tape.start = k.start;

  for (const Logged& r : log) {
    // Records at the key's own frame are left out, as the snapshot already holds them.
    if (r.frame <= k.frame || r.frame > end) continue;
    Logged op = r;
    op.frame = r.frame - k.frame;
    // Clock records, and replay clocks and commands with a nonzero arg, get their clocks made
    // relative to the start key's.
    if (r.type == LogType::kClock || ((r.type == LogType::kReplayClock || r.type == LogType::kCommand) && r.arg != 0)) {
      op.arg = r.arg - k.clock;
    }
    if (r.type == LogType::kLoad) {
      // More than kMostLoads loads refuse the whole tape.
      if (tape.loads.size() == kMostLoads) return false;
      TapeLoad load;
      load.deck = r.target;
      load.frame = op.frame;
      load.trackId = r.arg;
      bool seen = false;
      // Keys at or after the load holding the loaded track give its rate, bpm and first beat from
      // the first such key, even past the end, and its position range only from those up to the
      // end.
      for (auto it = std::find_if(keys.begin(), keys.end(), [&](const Key& x) { return x.frame >= r.frame; });
           it != keys.end(); ++it) {
        if (!validDeck(r.target) || it->trackId[r.target] != r.arg) continue;
        if (!seen) {
          load.rate = it->rate[r.target];
          load.bpm = it->bpm[r.target];
          load.firstBeat = it->firstBeat[r.target];
        }
        if (it->frame > end) break;
        load.minPosition = seen ? std::min(load.minPosition, it->position[r.target]) : it->position[r.target];
        load.maxPosition = seen ? std::max(load.maxPosition, it->position[r.target]) : it->position[r.target];
        seen = true;
      }
      // The operation's arg becomes the load's index, as tapeLoadsRead expects.
      op.arg = static_cast<int64_t>(tape.loads.size());
      tape.loads.push_back(load);
    }
    tape.ops.push_back(op);
  }

  // A deck short of PCM somewhere inside: the newest keyframe carries the engine's counts.
  const Key& newest = keys.back();
  for (int d = 0; d < kDecks; ++d) {
    // A starvation count that differs between the start key and the newest key refuses the tape.
    if (newest.starved[d] != k.starved[d]) return false;
  }
  // A grid, or for decks whose stems take part their readiness, that changed inside.
  const int stems = tapeStems(tape);
  // Compares each pair of neighbouring keys inside the tape.
  for (auto it = inside; it != past && std::next(it) != past; ++it) {
    const Key& a = *it;
    const Key& b = *std::next(it);
    for (int d = 0; d < kDecks; ++d) {
      // Only decks holding the same nonzero track in both keys are compared.
      if (a.trackId[d] == 0 || a.trackId[d] != b.trackId[d]) continue;
      if (a.bpm[d] != b.bpm[d] || a.firstBeat[d] != b.firstBeat[d]) return false;
      if ((stems & (1 << d)) != 0 && a.stemsReady[d] != b.stemsReady[d]) return false;
    }
  }
  return true;
}

}  // namespace solvane
