// The carry blob: an engine's state handed to another engine that continues from it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/carried_state.h"
#include "core/engine.h"
#include "core/track.h"
#include "output/bus.h"

namespace solvane {

namespace {

constexpr size_t kFrameBytes = 2 * sizeof(float);
// The upper bound readTail accepts for a carried tail's start frame.
constexpr int64_t kLatestTailStart = 1LL << 50;
constexpr double kLargestShift = 0x1p60;  // µs
// A tail whose every sample is below this is carried with a count of zero.
constexpr float kSilent = 1e-6f;

// The eight track references of a State: the decks', then the copies'.
template <class S>
auto trackSlots(S& state) {
  // One template serves both the const and the mutable State; decltype gives the matching
  // pointer-to-pointer type.
  std::array<decltype(&state.voices[0].track), 2 * kDecks> slots{};
  for (int d = 0; d < kDecks; ++d) {
    slots[static_cast<size_t>(d)] = &state.voices[d].track;
    slots[static_cast<size_t>(kDecks + d)] = &state.copies[d].track;
  }
  return slots;
}

// Where each track reference lies in the State's bytes.
std::array<size_t, 2 * kDecks> trackOffsets(const State& state) {
  // Byte offsets of the track pointers, so their bytes in a blob can be overwritten with presence
  // flags and read back.
  std::array<size_t, 2 * kDecks> offsets{};
  const auto slots = trackSlots(state);
  for (size_t i = 0; i < slots.size(); ++i) {
    offsets[i] = static_cast<size_t>(reinterpret_cast<const unsigned char*>(slots[i]) -
                                     reinterpret_cast<const unsigned char*>(&state));
  }
  return offsets;
}

// Lines below kDecks belong to the decks' echoes; the rest belong to the copies, in slot order.
const Echo& lineEcho(const State& s, int line) { return line < kDecks ? s.echoes[line] : s.copies[line - kDecks].echo; }

// The frames of an echo's line that it may still read.
EchoTail tailOf(const State& s, int line, int64_t lineFrames) {
  const Echo& e = lineEcho(s, line);
  const double a = e.delay;
  // The oldest frame read is at max(delay, previous) behind write, plus a 64-frame margin. For
  // example, delay 24000.3 and previous 12000 give 24065.
  int64_t need = a > 0 ? static_cast<int64_t>(std::ceil(std::max(a, e.previous))) + 64 : 0;
  // A copy echo that has been idle past 40 delay lengths needs none of its line.
  if (line >= kDecks && static_cast<double>(e.idle) > 40 * std::max(1.0, a)) need = 0;
  EchoTail t;
  // For example, write 1000000, lineFrames 576000, need 24065 and start 0 give a tail from 975935
  // of 24065 frames.
  t.start = std::max({e.write - lineFrames + 1, e.write - need, e.start});
  t.count = std::max<int64_t>(0, e.write - t.start);
  return t;
}

bool silent(const unsigned char* frames, int64_t count) {
  for (int64_t i = 0; i < 2 * count; ++i) {
    float x;
    std::memcpy(&x, frames + i * static_cast<int64_t>(sizeof x), sizeof x);
    if (std::fabs(x) >= kSilent) return false;
  }
  return true;
}

// A tail as carried: in the blob, within the line, ending where its echo writes next, and
// every sample one the line can hold (the echo's feedback is clipped to ±1).
bool readTail(const unsigned char* blob, size_t size, size_t& at, const Echo& e, int64_t lineFrames, EchoTail& t) {
  // The earlier reads never advance at past size, so size - at cannot wrap.
  if (size - at < kCarryTailHeadBytes) return false;
  std::memcpy(&t.start, blob + at, 8);
  std::memcpy(&t.count, blob + at + 8, 8);
  at += kCarryTailHeadBytes;
  if (t.start < 0 || t.start > kLatestTailStart || t.count < 0 || t.count >= lineFrames) return false;
  // Dividing the bytes left avoids overflowing count × frame size.
  if (static_cast<uint64_t>(t.count) > (size - at) / kFrameBytes) return false;
  t.frames = blob + at;
  at += static_cast<size_t>(t.count) * kFrameBytes;
  if (t.count == 0) return true;
  // An empty tail skips these checks. A non-empty one must end exactly at the echo's write
  // position and begin no earlier than its start.
  if (t.start < e.start || t.start + t.count != e.write) return false;
  for (int64_t i = 0; i < 2 * t.count; ++i) {
    float x;
    std::memcpy(&x, t.frames + i * static_cast<int64_t>(sizeof x), sizeof x);
    // Written as !(≤ 1), so NaN fails the check as well.
    if (!(std::fabs(x) <= 1)) return false;
  }
  return true;
}

}  // namespace

// The first pass reads and sizes each tail; the second writes the header, the state and the tails
// into one buffer of exactly that size.
std::vector<unsigned char> Engine::carry(const State& state, const CarriedTracks& tracks, long long block,
                                         unsigned generation) const {
  const Echoes& echoes = mixer_.echoes();
  std::vector<std::vector<unsigned char>> tails(Echoes::kLines);
  EchoTail spans[Echoes::kLines];
  size_t size = kCarryHeaderBytes + sizeof(State);
  for (int line = 0; line < Echoes::kLines; ++line) {
    EchoTail& t = spans[line];
    t = tailOf(state, line, echoes.frames());
    auto& frames = tails[static_cast<size_t>(line)];
    frames.resize(static_cast<size_t>(t.count) * kFrameBytes);
    echoes.readTail(line, t.start, t.count, frames.data());
    // A silent tail keeps its start but carries no frames.
    if (silent(frames.data(), t.count)) {
      t.count = 0;
      frames.clear();
    }
    size += kCarryTailHeadBytes + frames.size();
  }

  std::vector<unsigned char> blob(size);
  CarryHeader header;
  header.stateSize = sizeof(State);
  header.rate = static_cast<uint32_t>(rate());
  header.lineFrames = echoes.frames();
  header.block = block;
  header.generation = generation;
  header.tracks = tracks;
  writeCarryHeader(header, blob.data());

  unsigned char* record = blob.data() + kCarryHeaderBytes;
  std::memcpy(record, &state, sizeof(State));
  const auto slots = trackSlots(state);
  const auto offsets = trackOffsets(state);
  for (size_t i = 0; i < slots.size(); ++i) {
    // Pointers mean nothing to another engine, so each one is replaced by 1 if a track was present
    // and 0 if not.
    const uintptr_t present = *slots[i] != nullptr ? 1 : 0;
    std::memcpy(record + offsets[i], &present, sizeof present);
  }

  size_t at = kCarryHeaderBytes + sizeof(State);
  for (int line = 0; line < Echoes::kLines; ++line) {
    std::memcpy(blob.data() + at, &spans[line].start, 8);
    std::memcpy(blob.data() + at + 8, &spans[line].count, 8);
    at += kCarryTailHeadBytes;
    const auto& frames = tails[static_cast<size_t>(line)];
    if (!frames.empty()) std::memcpy(blob.data() + at, frames.data(), frames.size());
    at += frames.size();
  }
  return blob;
}

// Every check returns before takeOver, so a refused blob changes nothing.
bool Engine::takeCarry(const unsigned char* blob, size_t size, double shift, long long& block, unsigned& generation) {
  CarryHeader header;
  const int64_t lineFrames = mixer_.echoes().frames();
  if (!readCarryHeader(blob, size, header) || header.version != kCarryVersion || header.stateSize != sizeof(State) ||
      header.rate != static_cast<uint32_t>(rate()) || header.lineFrames != lineFrames || header.block < 0 ||
      header.block > kMaxBlock || !(std::fabs(shift) <= kLargestShift) || size - kCarryHeaderBytes < sizeof(State)) {
    return false;
  }

  // The flags of the track references, read before the record becomes a State.
  const unsigned char* record = blob + kCarryHeaderBytes;
  const State& own = mixer_.state();
  const auto offsets = trackOffsets(own);
  bool present[2 * kDecks];
  for (size_t i = 0; i < offsets.size(); ++i) {
    uintptr_t flag = 0;
    std::memcpy(&flag, record + offsets[i], sizeof flag);
    // Any flag other than 0 or 1 refuses the blob.
    if (flag > 1) return false;
    present[i] = flag == 1;
  }
  for (int d = 0; d < kDecks; ++d) {
    const Track* t = own.voices[d].track;
    // Each deck must match this engine in both presence and track rate; the copies' tracks are not
    // compared.
    if (present[d] != (t != nullptr) || header.tracks.rate[d] != (t != nullptr ? t->rate() : 0)) return false;
  }

  auto next = std::make_unique<State>();
  std::memcpy(static_cast<void*>(next.get()), record, sizeof(State));
  // The flag bytes are not pointers, so every track slot is nulled before the state is checked or
  // used.
  for (Track** slot : trackSlots(*next)) *slot = nullptr;
  if (!carriedStateValid(*next, lineFrames)) return false;

  EchoTail tails[Echoes::kLines];
  size_t at = kCarryHeaderBytes + sizeof(State);
  for (int line = 0; line < Echoes::kLines; ++line) {
    if (!readTail(blob, size, at, lineEcho(*next, line), lineFrames, tails[line])) return false;
  }
  // Bytes left over after the last tail refuse the blob.
  if (at != size) return false;

  bool borrowed[kDecks];
  // The copies' presence flags become the borrowed mask handed to the mixer.
  for (int i = 0; i < kDecks; ++i) borrowed[i] = present[kDecks + i];
  mixer_.takeOver(*next, borrowed, shift, tails);
  block = header.block;
  generation = header.generation;
  return true;
}

}  // namespace solvane
