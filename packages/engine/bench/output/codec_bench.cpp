// The block codec against libFLAC, in one run on the same 48 kHz stereo material cut into
// 240-frame blocks: libFLAC encodes with block size 240 at compression levels 5 and 8 (no MD5
// of the input: our blocks carry no checksum either) and decodes its own streams.
// Usage: codec_bench [seconds of made material, default 30 | an audio file sox can read]
// Times are the thread's CPU time (time spent waiting for a core on a shared machine does not
// count). Each speed is the best of several runs, the codecs taking turns so that both meet the
// same load from other processes; the worst block is the slowest block's best time over the runs.
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../run_tool.h"
#include "output/codec/block_codec.h"

// Exported by libFLAC but declared only in its protected headers (the flac tool's --no-md5-sum).
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder, FLAC__bool value);

namespace {

using solvane::bench::run;

// The calling thread's CPU time.
struct Clock {
  using time_point = double;
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
};
constexpr int kRuns = 7;

std::vector<short> readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<short> pcm;
  for (short v; in.read(reinterpret_cast<char*>(&v), 2);) pcm.push_back(v);
  return pcm;
}

// The material, whole blocks only: both music files of the tests, or the file given.
std::vector<short> material(const std::string& arg, const std::string& dir) {
  std::vector<short> pcm;
  if (!arg.empty() && std::filesystem::exists(arg)) {
    run({"sox", "-V1", arg, "-r", "48000", "-c", "2", "-b", "16", "-e", "signed", "-t", "raw", dir + "/file.raw"});
    pcm = readRaw(dir + "/file.raw");
  } else {
    run({SOLVANE_CODEC_MATERIAL_SCRIPT, dir, arg.empty() ? "30" : arg});
    for (const char* name : {"music-sox.raw", "music-ffmpeg.raw"}) {
      const auto part = readRaw(dir + "/" + name);
      pcm.insert(pcm.end(), part.begin(), part.end());
    }
  }
  pcm.resize(pcm.size() / solvane::kBlockSamples * solvane::kBlockSamples);
  return pcm;
}

struct Result {
  long long bytes = 0;
  double encode = 1e30, decode = 1e30;  // best seconds
  std::vector<double> block;            // best seconds per block (encoders timed per block)
};

double seconds(double since) { return Clock::now() - since; }

// Ours: every block packed into a slot of 961 bytes, then unpacked.
struct Ours {
  const std::vector<short>& pcm;
  std::vector<unsigned char> packed;
  std::vector<int> sizes;
  std::vector<short> out;

  explicit Ours(const std::vector<short>& p)
      : pcm(p), packed(p.size() / solvane::kBlockSamples * solvane::kPackedBlockMax), sizes(p.size() / solvane::kBlockSamples), out(p.size()) {}

  void encode(Result& r) {
    const auto start = Clock::now();
    r.bytes = 0;
    r.block.resize(sizes.size(), 1e30);
    for (size_t b = 0; b < sizes.size(); ++b) {
      const auto t = Clock::now();
      sizes[b] = solvane::encodeBlock(&pcm[b * solvane::kBlockSamples], &packed[b * solvane::kPackedBlockMax]);
      r.block[b] = std::min(r.block[b], seconds(t));
      r.bytes += sizes[b];
    }
    r.encode = std::min(r.encode, seconds(start));
  }
  void decode(Result& r) {
    const auto start = Clock::now();
    for (size_t b = 0; b < sizes.size(); ++b) {
      if (!solvane::decodeBlock(&packed[b * solvane::kPackedBlockMax], sizes[b], &out[b * solvane::kBlockSamples])) {
        std::fprintf(stderr, "our block %zu does not decode\n", b);
        std::exit(1);
      }
    }
    r.decode = std::min(r.decode, seconds(start));
    if (out != pcm) {
      std::fprintf(stderr, "our decode differs\n");
      std::exit(1);
    }
  }
};

// libFLAC: one stream of 240-frame blocks fed a block per call; the frames' bytes are counted
// apart from the stream header.
struct Flac {
  const std::vector<short>& pcm;
  unsigned level;
  std::vector<FLAC__int32> wide;  // libFLAC takes 32-bit samples: converted before timing
  std::vector<unsigned char> stream;
  long long frameBytes = 0;
  std::vector<short> out;
  size_t readAt = 0;

  Flac(const std::vector<short>& p, unsigned l) : pcm(p), level(l), wide(p.begin(), p.end()) {}

  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                              uint32_t samples, uint32_t, void* self) {
    auto* f = static_cast<Flac*>(self);
    f->stream.insert(f->stream.end(), buffer, buffer + bytes);
    if (samples > 0) f->frameBytes += static_cast<long long>(bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  void encode(Result& r) {
    stream.clear();
    stream.reserve(pcm.size() * 2 + 4096);
    frameBytes = 0;
    const size_t blocks = pcm.size() / solvane::kBlockSamples;
    r.block.resize(blocks, 1e30);
    const auto start = Clock::now();
    FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(e, 2);
    FLAC__stream_encoder_set_bits_per_sample(e, 16);
    FLAC__stream_encoder_set_sample_rate(e, 48000);
    FLAC__stream_encoder_set_compression_level(e, level);
    FLAC__stream_encoder_set_blocksize(e, solvane::kBlockFrames);
    FLAC__stream_encoder_set_do_md5(e, false);
    if (FLAC__stream_encoder_init_stream(e, write, nullptr, nullptr, nullptr, this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      std::fprintf(stderr, "libFLAC encoder init failed\n");
      std::exit(1);
    }
    for (size_t b = 0; b < blocks; ++b) {
      const auto t = Clock::now();
      FLAC__stream_encoder_process_interleaved(e, &wide[b * solvane::kBlockSamples], solvane::kBlockFrames);
      r.block[b] = std::min(r.block[b], seconds(t));
    }
    FLAC__stream_encoder_finish(e);
    FLAC__stream_encoder_delete(e);
    r.encode = std::min(r.encode, seconds(start));
    r.bytes = frameBytes;
  }

  static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self) {
    auto* f = static_cast<Flac*>(self);
    const size_t n = std::min(*bytes, f->stream.size() - f->readAt);
    std::memcpy(buffer, f->stream.data() + f->readAt, n);
    f->readAt += n;
    *bytes = n;
    return n > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  static FLAC__StreamDecoderWriteStatus written(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* self) {
    auto* f = static_cast<Flac*>(self);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
      f->out.push_back(static_cast<short>(buffer[0][i]));
      f->out.push_back(static_cast<short>(buffer[1][i]));
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

  void decode(Result& r) {
    out.clear();
    out.reserve(pcm.size());
    readAt = 0;
    const auto start = Clock::now();
    FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
    FLAC__stream_decoder_init_stream(d, read, nullptr, nullptr, nullptr, nullptr, written, nullptr, error, this);
    FLAC__stream_decoder_process_until_end_of_stream(d);
    FLAC__stream_decoder_delete(d);
    r.decode = std::min(r.decode, seconds(start));
    if (out != pcm) {
      std::fprintf(stderr, "libFLAC level %u decode differs\n", level);
      std::exit(1);
    }
  }
};

void row(const char* what, const Result& r, size_t blocks, double audio) {
  std::printf("%-18s %9.1f %8.1f%% %12.0fx %12.1f %12.0fx\n", what, static_cast<double>(r.bytes) / static_cast<double>(blocks),
              100.0 * static_cast<double>(r.bytes) / static_cast<double>(blocks * 2 * solvane::kBlockSamples),
              audio / r.encode, 1e6 * *std::max_element(r.block.begin(), r.block.end()), audio / r.decode);
}

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/codec_benchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::vector<short> pcm = material(argc > 1 ? argv[1] : "", folder);
  std::filesystem::remove_all(folder);
  const size_t blocks = pcm.size() / solvane::kBlockSamples;
  const double audio = static_cast<double>(blocks) * solvane::kBlockFrames / 48000.0;
  if (blocks == 0) return 1;

  Ours ours(pcm);
  Flac flac5(pcm, 5), flac8(pcm, 8);
  Result rOurs, r5, r8;
  for (int i = 0; i < kRuns; ++i) {
    ours.encode(rOurs);
    flac5.encode(r5);
    flac8.encode(r8);
    ours.decode(rOurs);
    flac5.decode(r5);
    flac8.decode(r8);
  }
  std::printf("%zu blocks of 240 frames, %.1f s of 48 kHz stereo; best of %d runs\n", blocks, audio, kRuns);
  std::printf("%-18s %9s %9s %13s %12s %13s\n", "codec", "bytes", "of raw", "encode", "worst µs", "decode");
  row("ours", rOurs, blocks, audio);
  row("libFLAC level 5", r5, blocks, audio);
  row("libFLAC level 8", r8, blocks, audio);
  return 0;
}
