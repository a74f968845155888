/*
 * Tests the file API, which picks an audio reader by file contents, and the decodeFile helper,
 * against material files and scratch copies. solvane_file_open probes a path and fills rate,
 * frames and exact through out-parameters, or returns null. solvane_file_decode then appends
 * decoded stereo frames to a Track up to its capacity, and solvane_file_close ends the file.
 * Results are compared with reference decodes of the same material.
 */
#include "jni/file_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/track.h"
#include "material.h"

namespace solvane::test {
namespace {

// Puts the same bytes behind a misleading name in scratch, replacing any earlier copy.
std::string copyAs(const std::string& from, const std::string& name) {
  const std::string to = scratch(name);
  std::filesystem::copy_file(material(from), to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

TEST(FileApi, ChoosesTheReaderByContentNotByName) {
  const struct {
    const char* source;
    const char* disguise;
  } cases[] = {
      {"pcm16.wav", "wave.mp3"},    {"pcm16.aiff", "aiff.flac"}, {"mp3cbr.mp3", "mpeg.wav"},
      {"flac16.flac", "flac.opus"}, {"opus48.opus", "opus.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disguise);
    // The disguised copy must give exactly the original's frames and samples, so the extension
    // plays no part.
    const Decoded original = decodeFile(material(c.source), 4096);
    const Decoded d = decodeFile(copyAs(c.source, c.disguise), 4096);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.frames, original.frames);
    EXPECT_EQ(d.pcm, original.pcm);
  }
}

TEST(FileApi, MonoFilesGiveIdenticalChannels) {
  for (const char* name : {"mono16.wav", "flacmono.flac", "mp3mono.mp3", "opusmono.opus"}) {
    SCOPED_TRACE(name);
    const Decoded d = decodeFile(material(name), 4096);
    ASSERT_TRUE(d.opened);
    ASSERT_FALSE(d.pcm.empty());
    // The PCM is interleaved stereo, so each even index and the one after it form a frame, and a
    // mono source must give equal pairs.
    for (size_t i = 0; i < d.pcm.size(); i += 2) ASSERT_EQ(d.pcm[i], d.pcm[i + 1]) << "frame " << i / 2;
  }
}

TEST(FileApi, RefusesWhatNoReaderTakes) {
  writeBytes(scratch("empty"), {});
  writeBytes(scratch("short"), {'R', 'I', 'F', 'F', 0, 0});
  writeBytes(scratch("text"), std::vector<unsigned char>(5000, 'x'));
  // Sentinel values let the final checks show that a refused open writes nothing to them.
  int rate = -7;
  long long frames = -7;
  unsigned char exact = 7;
  // The file named missing is never written.
  for (const char* name : {"empty", "short", "text", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(solvane_file_open(scratch(name).c_str(), &rate, &frames, &exact), nullptr);
  }
  // A FLAC stream behind an ID3 tag is not FLAC here, and holds no MPEG frames either.
  auto flac = readBytes(material("flac16.flac"));
  const unsigned char id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
  // Thirty zero bytes go in front, and the first ten become an ID3v2 header. Its size byte of 20
  // makes the tag end exactly where the FLAC data begins.
  flac.insert(flac.begin(), 30, 0);
  std::copy_n(id3, 10, flac.begin());
  writeBytes(scratch("tagged.flac"), flac);
  for (const std::string& path : {scratch("tagged.flac"), material("mulaw.aifc"), material("mp3in.m4a")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(solvane_file_open(path.c_str(), &rate, &frames, &exact), nullptr);
  }
  EXPECT_EQ(solvane_file_open(nullptr, &rate, &frames, &exact), nullptr);
  // Out-parameters are untouched on refusal.
  EXPECT_EQ(rate, -7);
  EXPECT_EQ(frames, -7);
  EXPECT_EQ(exact, 7);
}

TEST(FileApi, NullArgumentsAndEmptyRequests) {
  solvane_file* file = solvane_file_open(material("pcm16.wav").c_str(), nullptr, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  Track* track = Track::create(100, 44100, 0, 0);
  // A null file or track gives -1, while a zero or negative request decodes nothing and returns 0.
  EXPECT_EQ(solvane_file_decode(nullptr, track, 10), -1);
  EXPECT_EQ(solvane_file_decode(file, nullptr, 10), -1);
  EXPECT_EQ(solvane_file_decode(file, track, 0), 0);
  EXPECT_EQ(solvane_file_decode(file, track, -5), 0);
  EXPECT_EQ(track->filled(), 0);
  track->release();
  solvane_file_close(file);
  solvane_file_close(nullptr);
}

// Decoding stops at the track's capacity; a full track takes nothing and the file keeps its
// place, so the next track continues exactly where the first one ended.
TEST(FileApi, NeverWritesPastTheTrackAndAFullTrackReadsNothing) {
  const auto expected = reference("pcm16");
  solvane_file* file = solvane_file_open(material("pcm16.wav").c_str(), nullptr, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  Track* first = Track::create(1000, 44100, 0, 0);
  // The request of 5000 is cut to the capacity of 1000. The second call on the full track returns
  // 0 and leaves the file's place alone.
  EXPECT_EQ(solvane_file_decode(file, first, 5000), 1000);
  EXPECT_EQ(solvane_file_decode(file, first, 5000), 0);
  EXPECT_EQ(first->filled(), 1000);
  Track* second = Track::create(10, 44100, 0, 0);
  EXPECT_EQ(solvane_file_decode(file, second, 10), 10);
  // At two samples per frame, first holds reference samples 0 to 1999 and second continues at 2000
  // with no gap.
  EXPECT_TRUE(std::equal(first->samples(), first->samples() + 2000, expected.begin()));
  EXPECT_TRUE(std::equal(second->samples(), second->samples() + 20, expected.begin() + 2000));
  first->release();
  second->release();
  solvane_file_close(file);
}

}  // namespace
}  // namespace solvane::test
