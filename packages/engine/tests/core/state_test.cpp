// Copying the engine state for snapshots and rewinds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/state.h"

namespace solvane {
namespace {

// Every byte of the state set to `fill`, then the stream flags as asked.
std::unique_ptr<State> filled(unsigned char fill, bool voiceStream, bool copyStream) {
  auto s = std::make_unique<State>();
  // Every byte gets a recognisable pattern, so after copyState each byte shows whether it came
  // from the source (0xA5) or stayed from the destination (0x3C).
  std::memset(static_cast<void*>(s.get()), fill, sizeof(State));
  // The flags are set after the memset so that they hold real bool values rather than the fill
  // pattern.
  for (Voice& v : s->voices) v.streamOn = voiceStream;
  for (Copy& c : s->copies) c.streamOn = copyStream;
  return s;
}

// Returns true when size is zero.
bool all(const void* p, size_t size, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

TEST(CopyState, CopiesEverythingButTheBlocksOfStreamsThatAreOff) {
  const struct {
    bool voiceStream, copyStream;
  } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "voice streams " << c.voiceStream << ", copy streams " << c.copyStream);
    const auto from = filled(0xA5, c.voiceStream, c.copyStream);
    // The destination gets the other fill and the opposite flags, so a copy that went by the
    // destination's flags would fail.
    auto to = filled(0x3C, !c.voiceStream, !c.copyStream);
    copyState(*to, *from);
    for (int k = 0; k < kDecks; ++k) {
      // A shift block takes the source's bytes only when the source's stream is on; otherwise the
      // destination's 0x3C remains.
      EXPECT_TRUE(all(&to->voices[k].shift, sizeof(ShiftState), c.voiceStream ? 0xA5 : 0x3C)) << "voice " << k;
      EXPECT_TRUE(all(&to->copies[k].shift, sizeof(ShiftState), c.copyStream ? 0xA5 : 0x3C)) << "copy " << k;
      // Everything around the blocks, the flags included, is the source's.
      EXPECT_EQ(to->voices[k].streamOn, c.voiceStream);
      EXPECT_EQ(to->copies[k].streamOn, c.copyStream);
      for (const ShiftState* block : {&to->voices[k].shift, &to->copies[k].shift}) {
        // One byte on each side of the block must be the source's, so the skipped range covers the
        // block exactly.
        const auto* before = reinterpret_cast<const unsigned char*>(block) - 1;
        const auto* after = reinterpret_cast<const unsigned char*>(block + 1);
        EXPECT_EQ(*before, 0xA5);
        EXPECT_EQ(*after, 0xA5);
      }
    }
    EXPECT_TRUE(all(&to->inputs, sizeof(Inputs), 0xA5));
    EXPECT_TRUE(all(&to->fade, sizeof to->fade, 0xA5));
  }
}

}  // namespace
}  // namespace solvane
