// The alternatives shown to the user: the candidate list, the option made from a held
// recording, the published list readers poll by its generation, and the user's pick.
#include <algorithm>
#include <cstring>

#include "automix/automix.h"
#include "automix/level_model.h"

namespace solvane::automix {

namespace {

constexpr int kTechniques = 36;  // ids 0..35; 100 is the held recording

}  // namespace

void AutoMix::onlyOption(int from, const Plan& p) {
  if (s_.picked >= 0 && s_.picked != p.technique) s_.picked = -1;
  OptionList c;
  c.deck = from;
  // While stems are awaited a better plan may come: only a recording's option is shown.
  s_.hideOptions = waitingForStems(from);
  if (!s_.hideOptions) {
    c.count = 1;
    c.options[0].technique = p.technique;
    c.options[0].length = p.length;
    stemLanes(p, deck(from), deck(1 - from), from, in_->crossfader, c.options[0].stems);
    c.startBeats[0] = p.start;
    c.chosen = p.technique;
  }
  setOptions(c);
}

bool AutoMix::waitingForStems(int from) const {
  return (deck(0).stemsPending || deck(1).stemsPending) && !s_.mixNow && deck(from).position < deck(from).duration / 2;
}

void AutoMix::setOptions(const OptionList& candidates) {
  s_.candidates = candidates;
  publishOptions();
}

void AutoMix::publishOptions() {
  OptionList next = s_.candidates;
  if (held_.hasExtra) {
    if (next.count == kMaxOptions) {
      // The recording takes the last place; a chosen fourth candidate moves up to keep its.
      if (next.chosen == next.options[3].technique) {
        next.options[2] = next.options[3];
        next.startBeats[2] = next.startBeats[3];
      }
      next.count = kMaxOptions - 1;
    }
    next.options[next.count] = held_.extra;
    next.startBeats[next.count] = held_.extraStart;
    ++next.count;
    if (next.deck < 0) next.deck = held_.extraDeck;
  }
  if (held_.held && held_.use) next.chosen = kRecorded;

  const OptionList& now = s_.published;
  bool same = next.count == now.count && next.chosen == now.chosen && next.deck == now.deck;
  for (int i = 0; same && i < next.count; ++i) {
    const MixOption& a = next.options[i];
    const MixOption& b = now.options[i];
    same = a.technique == b.technique && a.length == b.length && next.startBeats[i] == now.startBeats[i] &&
           std::memcmp(a.stems, b.stems, sizeof a.stems) == 0;
  }
  if (same) return;
  s_.published = next;
  ++optionsGeneration_;
}

void AutoMix::clearOptionState() {
  s_.picked = -1;
  s_.candidates = OptionList{};
  held_.hasExtra = false;
}

void AutoMix::endOptions() {
  clearOptionState();
  publishOptions();
  forgetMappedPlan();
}

void AutoMix::emptyPublished(int d) {
  if (s_.published.count == 0 && s_.published.deck == d) return;
  s_.published = OptionList{};
  s_.published.deck = d;
  ++optionsGeneration_;
}

int AutoMix::options(MixOption* out, int capacity) const {
  const OptionList& p = s_.published;
  const double beat = p.deck >= 0 ? beatNow(previous_.decks[p.deck]) : 0;
  const int n = std::min(std::max(capacity, 0), p.count);
  for (int i = 0; i < n; ++i) {
    out[i] = p.options[i];
    out[i].wait = std::max(0.0, p.startBeats[i] - beat);
    out[i].chosen = p.options[i].technique == p.chosen;
  }
  return p.count;
}

void AutoMix::pick(int technique) {
  if (!s_.enabled || s_.mixing) return;
  if (technique == kRecorded) {
    if (held_.held) held_.use = true;
    publishOptions();
    return;
  }
  held_.use = false;
  s_.picked = technique >= 0 && technique < kTechniques ? technique : -1;
  // Bound to the track on the next deck; the next planning step plans for it.
  const int next = s_.live >= 0 ? 1 - s_.live : 1;
  s_.pickedTrack = previous_.decks[next].track;
  s_.pickPending = true;
}

void describeStatus(Status& status, const char* text, int length) {
  int cut = std::clamp(length, 0, static_cast<int>(sizeof status.text) - 1);
  // Never end inside a character: step back over continuation bytes.
  if (cut < length) {
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  }
  std::memset(status.text, 0, sizeof status.text);
  if (cut > 0) std::memcpy(status.text, text, static_cast<size_t>(cut));
}

}  // namespace solvane::automix
