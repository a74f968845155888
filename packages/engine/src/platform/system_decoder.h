#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace solvane {

// A decoder for every audio format the operating system's media framework reads (for files the
// engine's own readers do not take), delivering 16-bit stereo at the file's own rate: mono on
// both channels, the first two of more channels. One thread per decoder at a time.
class SystemDecoder {
 public:
  virtual ~SystemDecoder() = default;
  SystemDecoder(const SystemDecoder&) = delete;
  SystemDecoder& operator=(const SystemDecoder&) = delete;

  // Opens the first audio stream of the file at the UTF-8 path; null on failure, logged. Each
  // platform implements this in its own file.
  static std::unique_ptr<SystemDecoder> open(const std::string& path);

  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // 0 when the file does not state it.
  long long durationMicros() const { return durationMicros_; }

  // Up to `frames` interleaved stereo frames into `out`: the frames written, 0 at the end, -1
  // when the stream failed before anything was written (a failure after some frames returns
  // those). A stream whose format changes ends there.
  int read(int16_t* out, int frames);

 protected:
  SystemDecoder(int rate, int channels, long long durationMicros)
      : rate_(rate), channels_(channels), durationMicros_(durationMicros) {}

  enum class Pull { Samples, End, Failed };
  // The next stretch of decoded audio, interleaved with channels() samples per frame (replacing
  // what `samples` held); End when the stream ends or changes format.
  virtual Pull pull(std::vector<int16_t>& samples) = 0;

 private:
  const int rate_;
  const int channels_;
  const long long durationMicros_;
  std::vector<int16_t> decoded_;
  std::vector<int16_t> waiting_;  // stereo frames not handed out yet, from readIndex_ on
  size_t readIndex_ = 0;
  bool ended_ = false;
};

}  // namespace solvane
