#include "decode/opus_file_decoder.h"

#include <opus.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "decode/bytes.h"
#include "decode/open_file.h"

namespace solvane {

namespace {

constexpr int kRate = 48000;
constexpr int kMaxPacketFrames = 5760;      // 120 ms, the longest Opus packet
constexpr size_t kLastPageSearch = 130614;  // two of the largest pages

int packetFrames(const uint8_t* packet, size_t bytes) {
  return opus_packet_get_nb_samples(packet, static_cast<opus_int32>(bytes), kRate);
}

}  // namespace

OpusFileDecoder::~OpusFileDecoder() {
  if (decoder_) opus_decoder_destroy(decoder_);
  if (file_) std::fclose(file_);
}

bool OpusFileDecoder::page(OggPage& out) {
  for (;;) {
    in_.fill(file_, OggPage::kLargest);
    const size_t available = in_.available();
    if (available < OggPage::kHeader) return false;
    const uint8_t* p = in_.data();
    if (tagIs(p, "OggS") && p[4] == 0) {
      const long long length = pageAt(p, available);
      if (length > 0) {
        out.assign(p);
        in_.consume(static_cast<size_t>(length));
        return true;
      }
    }
    // Damage: look for the next capture pattern.
    discontinuity_ = true;
    const void* hit = std::memchr(p + 1, 'O', available - 1);
    in_.consume(hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - p) : available);
  }
}

void OpusFileDecoder::findLastPage(long long size) {
  const auto tail = static_cast<size_t>(std::min<long long>(size, kLastPageSearch));
  std::vector<uint8_t> bytes(tail);
  if (!seekFile(file_, size - static_cast<long long>(tail)) || std::fread(bytes.data(), 1, tail, file_) != tail) return;
  for (size_t i = tail - OggPage::kHeader + 1; i-- > 0;) {
    const uint8_t* p = bytes.data() + i;
    if (tagIs(p, "OggS") && p[4] == 0 && pageAt(p, tail - i) > 0) {
      lastFound_ = true;
      lastGranule_ = static_cast<int64_t>(le64(p + 6));
      lastSerial_ = le32(p + 14);
      return;
    }
  }
}

bool OpusFileDecoder::open(const char* path) {
  file_ = openFile(path);
  if (!file_) return false;
  const long long size = measureFile(file_);
  if (size <= 26) return false;
  plausibleLimit_ = size * kMaxPacketFrames;
  // An Ogg stream starts with a page: anything else is not searched through.
  uint8_t magic[4];
  if (std::fread(magic, 1, 4, file_) != 4 || !tagIs(magic, "OggS")) return false;
  findLastPage(size);
  if (!seekFile(file_, 0)) return false;
  OggPage head;
  if (!page(head) || !(head.flags & OggPage::kBeginning) || head.firstPacket() < 19) return false;
  const uint8_t* id = head.body.data();
  // Mapping family 0 only: one or two channels, no multichannel layouts.
  if (std::memcmp(id, "OpusHead", 8) != 0 || id[8] > 15 || id[9] < 1 || id[9] > 2 || id[18] != 0) return false;
  preSkip_ = le16(id + 10);
  const auto gain = static_cast<int16_t>(le16(id + 16));
  serial_ = head.serial;
  lastSequence_ = head.sequence;

  int error = 0;
  decoder_ = opus_decoder_create(kRate, 2, &error);
  if (error != OPUS_OK || decoder_ == nullptr) return false;
  if (gain != 0 && opus_decoder_ctl(decoder_, OPUS_SET_GAIN(gain)) != OPUS_OK) return false;

  // The comment header, possibly over several pages; pages of other streams are passed over.
  for (;;) {
    if (!page(page_)) return false;
    if (page_.serial != serial_) continue;
    const bool tags = page_.body.size() >= 8 && std::memcmp(page_.body.data(), "OpusTags", 8) == 0;
    if (!(page_.flags & OggPage::kContinued) && !tags) {
      std::swap(firstAudioPage_, page_);
      haveFirstAudioPage_ = true;
      break;
    }
    lastSequence_ = page_.sequence;
    if (!page_.lacing.empty() && page_.lacing.back() < 255) break;
  }

  if (lastFound_ && lastSerial_ == serial_ && lastGranule_ >= 0) {
    const long long total = std::max<long long>(0, lastGranule_ - preSkip_);
    if (total <= plausibleLimit_) total_ = total;
  }
  decodeBuffer_.assign(2 * kMaxPacketFrames, 0);
  return true;
}

void OpusFileDecoder::assemble(const OggPage& p) {
  packets_.clear();
  packetBytes_.clear();
  const auto add = [this](const uint8_t* bytes, size_t length) {
    packets_.emplace_back(packetBytes_.size(), length);
    packetBytes_.insert(packetBytes_.end(), bytes, bytes + length);
  };
  const bool continued = (p.flags & OggPage::kContinued) != 0;
  // A continued piece finishes the pending packet only if no page went missing in between;
  // otherwise both are lost.
  bool joining = continued && partialPending_ && !discontinuity_;
  bool dropping = continued && !joining;
  if (!joining) {
    partial_.clear();
    partialPending_ = false;
  }
  size_t start = 0, length = 0;
  for (uint8_t lace : p.lacing) {
    length += lace;
    if (lace == 255) continue;
    if (joining) {
      partial_.insert(partial_.end(), p.body.begin() + static_cast<long>(start),
                      p.body.begin() + static_cast<long>(start + length));
      add(partial_.data(), partial_.size());
      partial_.clear();
      partialPending_ = joining = false;
    } else if (!dropping) {
      add(p.body.data() + start, length);
    }
    dropping = false;
    start += length;
    length = 0;
  }
  if (!p.lacing.empty() && p.lacing.back() == 255) {
    if (joining) {
      partial_.insert(partial_.end(), p.body.begin() + static_cast<long>(start), p.body.end());
    } else if (!dropping) {
      partial_.assign(p.body.begin() + static_cast<long>(start), p.body.end());
      partialPending_ = true;
    }
  }
}

void OpusFileDecoder::take(const short* samples, long long count) {
  const long long first = decodedPosition_ - preSkip_;
  const long long from = std::max(0LL, emittedPosition_ - first);
  long long to = count;
  if (total_ > 0) to = std::min(to, total_ - first);
  if (to > from) {
    const long long n = to - from;
    if (samples != nullptr) {
      output_.insert(output_.end(), samples + 2 * from, samples + 2 * to);
    } else if (outputRead_ == output_.size()) {
      pendingSilence_ += n;
    } else {
      output_.insert(output_.end(), static_cast<size_t>(2 * n), int16_t{0});
    }
    emittedPosition_ = first + to;
  }
  decodedPosition_ += count;
}

bool OpusFileDecoder::next() {
  if (ended_) return false;
  if (haveFirstAudioPage_) {
    std::swap(page_, firstAudioPage_);
    haveFirstAudioPage_ = false;
  } else {
    do {
      if (!page(page_)) {
        ended_ = true;
        return false;
      }
    } while (page_.serial != serial_);
  }
  if (page_.sequence != lastSequence_ + 1) discontinuity_ = true;
  lastSequence_ = page_.sequence;
  assemble(page_);

  // After lost or skipped data the page's granule says where its packets start: a gap becomes
  // silence, an overlap is not emitted twice.
  if (discontinuity_ && page_.granule >= 0) {
    long long frames = 0;
    for (const auto& [offset, length] : packets_)
      frames += std::max(0, packetFrames(packetBytes_.data() + offset, length));
    const long long start = page_.granule - frames;
    if (start <= plausibleLimit_) {
      if (decodedPosition_ < start) {
        take(nullptr, start - decodedPosition_);
        opus_decoder_ctl(decoder_, OPUS_RESET_STATE);
      } else {
        decodedPosition_ = start;
      }
    }
    discontinuity_ = false;
  }

  for (const auto& [offset, length] : packets_) {
    const uint8_t* packet = packetBytes_.data() + offset;
    const int decoded =
        opus_decode(decoder_, packet, static_cast<opus_int32>(length), decodeBuffer_.data(), kMaxPacketFrames, 0);
    if (decoded > 0) {
      take(decodeBuffer_.data(), decoded);
    } else if (decoded < 0) {
      const int nominal = packetFrames(packet, length);
      if (nominal > 0) take(nullptr, nominal);
    }
  }

  if (page_.flags & OggPage::kEnd) {
    ended_ = true;
    if (page_.granule >= 0) {
      // End trimming: what was emitted past the stream's last sample comes off the output.
      const long long extra = emittedPosition_ - (page_.granule - preSkip_);
      if (extra > 0) {
        const long long queued = static_cast<long long>(output_.size() - outputRead_) / 2;
        output_.resize(output_.size() - static_cast<size_t>(2 * std::min(extra, queued)));
        emittedPosition_ -= extra;
      }
    }
  }
  return true;
}

long long OpusFileDecoder::read(short* out, long long frames) {
  if (!decoder_) return 0;
  long long got = 0;
  while (got < frames) {
    if (pendingSilence_ > 0) {
      const long long n = std::min(frames - got, pendingSilence_);
      std::memset(out + 2 * got, 0, static_cast<size_t>(n) * 2 * sizeof(short));
      pendingSilence_ -= n;
      got += n;
      continue;
    }
    const long long queued = static_cast<long long>(output_.size() - outputRead_) / 2;
    if (queued > 0) {
      const long long n = std::min(frames - got, queued);
      std::memcpy(out + 2 * got, output_.data() + outputRead_, static_cast<size_t>(n) * 2 * sizeof(short));
      outputRead_ += static_cast<size_t>(2 * n);
      got += n;
      continue;
    }
    output_.clear();
    outputRead_ = 0;
    if (!next()) break;
  }
  return got;
}

}  // namespace solvane
