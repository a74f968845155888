#include "decode/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>

#include "decode/bytes.h"
#include "decode/open_file.h"

namespace solvane {

namespace {

constexpr size_t kWindow = 262144;
constexpr size_t kRefillBelow = 16384;
constexpr size_t kMaxFirstOffset = 65536;
constexpr int kMaxBadFrames = 32;
constexpr int kMaxFrameSamples = 1152;
constexpr int kDecoderDelay = 529;  // samples the frame decoder's filter bank adds at the start

// The library does only frame decoding: no tag or info-frame parsing, no gapless trimming, no
// resampling, no resynchronising on its own, and output from the first whole frame we hand it.
bool configure(mpg123_handle* h) {
  const long flags = MPG123_QUIET | MPG123_IGNORE_INFOFRAME | MPG123_NO_READAHEAD | MPG123_NO_RESYNC;
  if (mpg123_param(h, MPG123_FLAGS, flags, 0) != MPG123_OK) return false;
  if (mpg123_format_none(h) != MPG123_OK) return false;
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) {
    if (mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK) return false;
  }
  return true;
}

mpg123_handle* newDecoder() {
  // Needed by older library versions, harmless in newer ones; the library counts the calls.
  static const bool initialised = mpg123_init() == MPG123_OK;
  if (!initialised) return nullptr;
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  if (h != nullptr && (!configure(h) || mpg123_open_feed(h) != MPG123_OK)) {
    mpg123_delete(h);
    return nullptr;
  }
  return h;
}

}  // namespace

Mp3Decoder::~Mp3Decoder() {
  if (decoder_) mpg123_delete(decoder_);
  if (file_) std::fclose(file_);
}

void Mp3Decoder::fill() {
  const size_t unread = filled_ - consumed_;
  if (unread >= kRefillBelow || endOfData_) return;
  std::memmove(window_.data(), window_.data() + consumed_, unread);
  consumed_ = 0;
  filled_ = unread;
  const long long wanted = std::min<long long>(static_cast<long long>(kWindow - filled_), audioEnd_ - filePosition_);
  const size_t got = wanted > 0 ? std::fread(window_.data() + filled_, 1, static_cast<size_t>(wanted), file_) : 0;
  filled_ += got;
  filePosition_ += static_cast<long long>(got);
  if (got < static_cast<size_t>(std::max(wanted, 0LL)) || filePosition_ >= audioEnd_) endOfData_ = true;
}

bool Mp3Decoder::find(MpegHeader& h, long long limit) {
  for (;;) {
    fill();
    if (offset() > limit) return false;
    const size_t available = filled_ - consumed_;
    if (available < 4) return false;
    const uint8_t* p = window_.data() + consumed_;
    if (parseMpegHeader(p, h) && static_cast<size_t>(h.length) <= available) {
      const size_t after = available - static_cast<size_t>(h.length);
      MpegHeader following;
      if (after < 4 ? endOfData_ : parseMpegHeader(p + h.length, following) && following.layer == h.layer) return true;
    }
    // Not a frame: pass over the bytes up to the next possible sync.
    const void* hit = std::memchr(p + 1, 0xFF, available - 1);
    consumed_ = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - window_.data()) : filled_;
  }
}

bool Mp3Decoder::restartDecoder() { return mpg123_open_feed(decoder_) == MPG123_OK; }

int Mp3Decoder::decodeFrame(const uint8_t* frame, int length) {
  if (mpg123_feed(decoder_, frame, static_cast<size_t>(length)) != MPG123_OK) return 0;
  for (;;) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    const int result = mpg123_decode_frame(decoder_, &number, &audio, &bytes);
    if (result == MPG123_NEW_FORMAT) continue;
    if (result != MPG123_OK) {
      // A whole frame gave nothing: drop what the library kept of it and start afresh.
      restartDecoder();
      return 0;
    }
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(decoder_, &rate, &channels, &encoding) != MPG123_OK || channels < 1 || channels > 2) return 0;
    const int samples =
        static_cast<int>(std::min<size_t>(bytes / (2 * static_cast<size_t>(channels)), kMaxFrameSamples));
    const auto* pcm = reinterpret_cast<const int16_t*>(audio);
    if (channels == 2) {
      std::memcpy(frame_.data(), pcm, static_cast<size_t>(samples) * 2 * sizeof(int16_t));
    } else {
      for (int i = 0; i < samples; ++i) frame_[2 * i] = frame_[2 * i + 1] = pcm[i];
    }
    return samples;
  }
}

bool Mp3Decoder::open(const char* path) {
  file_ = openFile(path);
  if (!file_) return false;
  const long long size = measureFile(file_);
  if (size <= 0) return false;

  // Trailing tags: ID3v1 (with its extended block) and an APE tag before it.
  audioEnd_ = size;
  uint8_t tail[128];
  if (size >= 128 && seekFile(file_, size - 128) && std::fread(tail, 1, 128, file_) == 128 &&
      std::memcmp(tail, "TAG", 3) == 0) {
    audioEnd_ = size - 128;
    uint8_t extended[4];
    if (size - 128 > 226 && seekFile(file_, size - 355) && std::fread(extended, 1, 4, file_) == 4 &&
        std::memcmp(extended, "TAG+", 4) == 0) {
      audioEnd_ = size - 355;
    }
  }
  uint8_t footer[32];
  if (audioEnd_ > 32 && seekFile(file_, audioEnd_ - 32) && std::fread(footer, 1, 32, file_) == 32 &&
      std::memcmp(footer, "APETAGEX", 8) == 0) {
    const long long tag = static_cast<long long>(le32(footer + 12)) + ((footer[23] & 0x80) ? 32 : 0);
    if (audioEnd_ - tag >= 0) audioEnd_ -= tag;
  }

  if (!seekFile(file_, 0)) return false;
  window_.resize(kWindow);
  fill();
  if (filled_ < 12) return false;
  const uint8_t* head = window_.data();
  if (tagIs(head, "fLaC") || tagIs(head, "RIFF") || tagIs(head, "FORM") || tagIs(head, "OggS") ||
      tagIs(head + 4, "ftyp")) {
    return false;
  }

  // ID3v2 tags, one after another.
  for (;;) {
    fill();
    if (filled_ - consumed_ < 10) break;
    const uint8_t* p = window_.data() + consumed_;
    if (std::memcmp(p, "ID3", 3) != 0 || ((p[6] | p[7] | p[8] | p[9]) & 0x80)) break;
    const long long length = (p[6] << 21 | p[7] << 14 | p[8] << 7 | p[9]) + 10 + ((p[5] & 0x10) ? 10 : 0);
    const long long at = offset() + length;
    if (at >= audioEnd_) return false;
    if (static_cast<long long>(filled_ - consumed_) >= length) {
      consumed_ += static_cast<size_t>(length);
    } else {
      if (!seekFile(file_, at)) return false;
      filePosition_ = at;
      consumed_ = filled_ = 0;
      endOfData_ = false;
    }
  }

  decoder_ = newDecoder();
  if (!decoder_) return false;
  frame_.assign(2 * kMaxFrameSamples, 0);
  // The first frame must lie near the start: a file of something else is not searched through.
  MpegHeader first;
  if (!find(first, offset() + static_cast<long long>(kMaxFirstOffset)) || first.length <= 15) return false;
  const long long firstAt = offset();
  const uint8_t* frame = window_.data() + consumed_;
  if (decodeFrame(frame, first.length) <= 0 || !restartDecoder()) return false;
  rate_ = first.rate;
  readInfoTags(first, frame, audioEnd_ - firstAt);
  return total_ > 0;
}

void Mp3Decoder::readInfoTags(const MpegHeader& first, const uint8_t* frame, long long remaining) {
  const int length = first.length;
  long long count = -1;  // frames stated by a header, when trusted
  bool exact = false;
  long long delay = 0, padding = 0;
  bool infoFrame = false;
  if (length >= 54 && tagIs(frame + 36, "VBRI")) {
    count = be32(frame + 50);
    if (count == 0) count = -1;
  } else if (const int at = first.tagOffset();
             at + 8 <= length && (tagIs(frame + at, "Xing") || tagIs(frame + at, "Info"))) {
    infoFrame = true;
    const uint32_t flags = be32(frame + at + 4);
    int q = at + 8;
    long long frames = -1, bytes = -1;
    if ((flags & 1) && q + 4 <= length) {
      frames = be32(frame + q);
      q += 4;
    }
    if ((flags & 2) && q + 4 <= length) {
      bytes = be32(frame + q);
      q += 4;
    }
    if (flags & 4) q += 100;
    if (flags & 8) q += 4;
    if (q + 35 < length && (tagIs(frame + q, "LAME") || tagIs(frame + q, "Lavf") || tagIs(frame + q, "Lavc"))) {
      delay = (frame[q + 21] << 4 | frame[q + 22] >> 4) + kDecoderDelay;
      padding = std::max(0, ((frame[q + 22] & 15) << 8 | frame[q + 23]) - kDecoderDelay);
    }
    // A byte count far from the file's own says the frame count belongs to another file.
    const bool trusted = !(frames >= 0 && bytes >= 0 && std::llabs(bytes - remaining) > bytes / 16);
    if (frames >= 0 && trusted) {
      count = frames;
      exact = true;
    }
  }
  if (exact) {
    total_ = std::max(0LL, count * first.samples - delay - padding);
  } else if (count > 0) {
    total_ = count * first.samples;
  } else {
    total_ = remaining * first.rate * 8 / (static_cast<long long>(first.bitrate) * 1000);
  }
  exact_ = exact;
  if (exact) skip_ = delay;
  total_ = std::min(total_, first.rate * remaining / 1000);
  // The info frame holds no audio.
  if (infoFrame) consumed_ += static_cast<size_t>(length);
}

bool Mp3Decoder::next() {
  if (ended_) return false;
  MpegHeader h;
  if (!find(h, audioEnd_) || h.rate != rate_) {
    ended_ = true;
    return false;
  }
  const int samples = decodeFrame(window_.data() + consumed_, h.length);
  consumed_ += static_cast<size_t>(h.length);
  frameRead_ = 0;
  if (samples > 0) {
    badFrames_ = 0;
    frameCount_ = samples;
    return true;
  }
  if (++badFrames_ > kMaxBadFrames) {
    ended_ = true;
    return false;
  }
  std::fill(frame_.begin(), frame_.begin() + 2 * h.samples, int16_t{0});
  frameCount_ = h.samples;
  return true;
}

long long Mp3Decoder::read(short* out, long long frames) {
  if (!file_ || !decoder_) return 0;
  long long got = 0;
  while (got < frames && !(exact_ && delivered_ >= total_)) {
    if (frameRead_ >= frameCount_) {
      if (!next()) break;
      continue;
    }
    const long long available = frameCount_ - frameRead_;
    if (skip_ > 0) {
      const long long dropped = std::min(skip_, available);
      skip_ -= dropped;
      frameRead_ += static_cast<int>(dropped);
      continue;
    }
    long long n = std::min(available, frames - got);
    if (exact_) n = std::min(n, total_ - delivered_);
    std::memcpy(out + 2 * got, frame_.data() + 2 * frameRead_, static_cast<size_t>(n) * 2 * sizeof(int16_t));
    frameRead_ += static_cast<int>(n);
    got += n;
    delivered_ += n;
  }
  return got;
}

}  // namespace solvane
