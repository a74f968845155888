/*
 * Opens an audio file by trying each decoder on it in turn and keeps the first that accepts in a
 * solvane_file handle, with the other three pointers left empty. Decoding reads frames from that
 * one decoder straight into a Track's free space and commits them. Closing destroys the decoder
 * before the handle, and the caller owns the handle until solvane_file_close.
 */
#include "jni/file_api.h"

#include <memory>
#include <new>

#include "core/track.h"
#include "decode/flac_decoder.h"
#include "decode/mp3_decoder.h"
#include "decode/opus_file_decoder.h"
#include "decode/pcm_file_decoder.h"

using solvane::FlacDecoder;
using solvane::Mp3Decoder;
using solvane::OpusFileDecoder;
using solvane::PcmFileDecoder;

struct solvane_file {
  std::unique_ptr<FlacDecoder> flac;
  std::unique_ptr<Mp3Decoder> mp3;
  std::unique_ptr<PcmFileDecoder> pcm;
  std::unique_ptr<OpusFileDecoder> opus;
};

namespace {

// Each attempt gets a fresh open of the file; a decoder that declines is destroyed (closing its
// file) before the next one tries.
template <typename Decoder>
std::unique_ptr<Decoder> tryOpen(const char* path) {
  // With nothrow, a failed allocation yields null, which the caller treats like a decoder that
  // declined.
  auto decoder = std::unique_ptr<Decoder>(new (std::nothrow) Decoder);
  if (decoder && !decoder->open(path)) decoder.reset();
  return decoder;
}

// Each null out-pointer is skipped, so callers may ask for only part of the information.
template <typename Decoder>
void report(const Decoder& decoder, int* rate, long long* frames, unsigned char* exact) {
  if (rate) *rate = decoder.rate();
  if (frames) *frames = decoder.frames();
  if (exact) *exact = decoder.exact() ? 1 : 0;
}

}  // namespace

solvane_file* solvane_file_open(const char* path, int* rate, long long* frames, unsigned char* exact) {
  if (path == nullptr) return nullptr;
  auto file = std::unique_ptr<solvane_file>(new (std::nothrow) solvane_file{});
  if (!file) return nullptr;
  if ((file->flac = tryOpen<FlacDecoder>(path))) {
    report(*file->flac, rate, frames, exact);
  } else if ((file->pcm = tryOpen<PcmFileDecoder>(path))) {
    report(*file->pcm, rate, frames, exact);
  } else if ((file->opus = tryOpen<OpusFileDecoder>(path))) {
    report(*file->opus, rate, frames, exact);
  } else if ((file->mp3 = tryOpen<Mp3Decoder>(path))) {
    report(*file->mp3, rate, frames, exact);
  } else {
    return nullptr;
  }
  return file.release();
}

long long solvane_file_decode(solvane_file* file, solvane::Track* track, long long frames) {
  if (file == nullptr || track == nullptr) return -1;
  if (frames <= 0) return 0;
  // The request is clamped to the track's room: asking for 4096 frames with 1000 left reads at
  // most 1000, and a full track returns 0 without reading.
  const long long room = track->room();
  if (frames > room) frames = room;
  if (frames <= 0) return 0;
  short* out = track->writeCursor();
  long long got = 0;
  if (file->flac) {
    got = file->flac->read(out, frames);
  } else if (file->mp3) {
    got = file->mp3->read(out, frames);
  } else if (file->opus) {
    got = file->opus->read(out, frames);
  } else if (file->pcm) {
    got = file->pcm->read(out, frames);
  }
  // Only a positive count is committed; a zero or negative result from read is returned as is.
  if (got > 0) track->commit(got);
  return got;
}

void solvane_file_close(solvane_file* file) {
  if (file == nullptr) return;
  file->opus.reset();
  file->pcm.reset();
  file->mp3.reset();
  file->flac.reset();
  delete file;
}
