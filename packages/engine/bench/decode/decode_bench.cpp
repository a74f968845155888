// Decoding speed, ours against the plain libraries, in one run on the same files.
// Usage: decode_bench [seconds of audio, default 60]
// The files are made first by sox, flac, lame and opusenc in a temporary folder. Every decoder
// writes interleaved 16-bit stereo into the same buffer; each figure is the best of several runs.
#include <FLAC/stream_decoder.h>
#include <mpg123.h>
#include <opus/opusfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "../run_tool.h"
#include "decode/flac_decoder.h"
#include "decode/mp3_decoder.h"
#include "decode/opus_file_decoder.h"
#include "decode/pcm_file_decoder.h"

namespace {

using solvane::bench::run;

// The slice is in frames: sink holds kSlice stereo frames, 131072 shorts, and every decoder writes
// into it.
constexpr long long kSlice = 1 << 16;
std::vector<short> sink(2 * kSlice);

// Frames decoded by one run, and the best time over the runs.
struct Timing {
  long long frames = 0;
  // Starts huge, so the first run's time always replaces it.
  double seconds = 1e30;
};

// frames takes each run's count, while seconds keeps the smallest time seen.
void timed(const std::function<long long()>& decode, Timing& t) {
  const auto start = std::chrono::steady_clock::now();
  t.frames = decode();
  t.seconds = std::min(t.seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Runs the two decoders in turns, so that both meet the same load from other processes.
std::pair<Timing, Timing> measure(int runs, const std::function<long long()>& a, const std::function<long long()>& b) {
  // Alternating a and b in each round spreads any outside load over both.
  Timing ta, tb;
  for (int i = 0; i < runs; ++i) {
    timed(a, ta);
    timed(b, tb);
  }
  return {ta, tb};
}

// Exits the whole program with status 1 if the file does not open. Otherwise it sums the frames of
// each read until read returns zero or less.
template <typename Decoder>
long long ours(const std::string& path) {
  Decoder d;
  if (!d.open(path.c_str())) std::exit(1);
  long long total = 0, got;
  while ((got = d.read(sink.data(), kSlice)) > 0) total += got;
  return total;
}

long long libFlac(const std::string& path) {
  struct State {
    long long frames = 0;
  } state;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* data) {
    auto* s = static_cast<State*>(data);
    // A FLAC block holds at most 65535 frames, so it fits the sink from its start. Each block
    // overwrites the one before.
    const unsigned n = frame->header.blocksize;
    // The shift brings any depth to 16 bits: 24-bit samples shift right by 8, so 0x123456 becomes
    // 0x1234, and 8-bit samples shift left by 8.
    const int shift = static_cast<int>(frame->header.bits_per_sample) - 16;
    // A mono stream writes channel 0 to both sides.
    const FLAC__int32* right = buffer[frame->header.channels > 1 ? 1 : 0];
    for (unsigned i = 0; i < n; ++i) {
      sink[2 * i] = static_cast<short>(shift >= 0 ? buffer[0][i] >> shift : buffer[0][i] << -shift);
      sink[2 * i + 1] = static_cast<short>(shift >= 0 ? right[i] >> shift : right[i] << -shift);
    }
    s->frames += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  // Decoding errors are ignored; the frame count shows what was decoded.
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
  FLAC__stream_decoder_init_file(d, path.c_str(), write, nullptr, error, &state);
  FLAC__stream_decoder_process_until_end_of_stream(d);
  FLAC__stream_decoder_delete(d);
  return state.frames;
}

long long plainMpg123(const std::string& path) {
  mpg123_handle* h = mpg123_new(nullptr, nullptr);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
  mpg123_format_none(h);
  // After format_none, only 44100 Hz signed 16-bit stereo is accepted, so every frame is 4 bytes,
  // hence done / 4.
  mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  mpg123_open(h, path.c_str());
  long long total = 0;
  for (;;) {
    size_t done = 0;
    const int result = mpg123_read(h, sink.data(), sink.size() * sizeof(short), &done);
    // The bytes of the final read are counted before its result ends the loop.
    total += static_cast<long long>(done / 4);
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
  }
  mpg123_close(h);
  mpg123_delete(h);
  return total;
}

long long opusfile(const std::string& path) {
  OggOpusFile* f = op_open_file(path.c_str(), nullptr);
  long long total = 0;
  int got;
  while ((got = op_read_stereo(f, sink.data(), static_cast<int>(sink.size()))) > 0) total += got;
  op_free(f);
  return total;
}

void row(const char* what, const Timing& t, int rate, const Timing* base) {
  // Speed is audio seconds over decode seconds: 2,646,000 frames at 44100 Hz in 0.1 s gives 600x.
  // The percentage is library time over ours, so 0.1 s against 0.05 s reads 200%.
  const double speed = static_cast<double>(t.frames) / rate / t.seconds;
  std::printf("%-32s %10lld %9.1f ms %10.0fx", what, t.frames, t.seconds * 1e3, speed);
  if (base) std::printf("   %5.1f%% of the library", 100 * base->seconds / t.seconds);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The length is passed to sox as text, unparsed.
  const std::string seconds = argc > 1 ? argv[1] : "60";
  // mkdtemp fills in the XXXXXX of this writable array in place.
  char folder[] = "/tmp/decode_benchXXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string wav = dir + "/music.wav", wav24 = dir + "/music24.wav", wav48 = dir + "/music48.wav",
                    flac = dir + "/music.flac", flac24 = dir + "/music24.flac", mp3 = dir + "/music.mp3",
                    opus = dir + "/music.opus";
  // A sweep, a chord and pink noise, at a level that keeps every predictor busy.
  for (const auto& [path, rate, bits] :
       {std::tuple{wav, "44100", "16"}, std::tuple{wav24, "44100", "24"}, std::tuple{wav48, "48000", "16"}}) {
    run({"sox",   "-q",   "-n",       "-r",        rate,   "-c",  "2",    "-b",  bits,   path, "synth",
         seconds, "sine", "100-8000", "pinknoise", "sine", "440", "sine", "660", "gain", "-6"});
  }
  run({"flac", "--totally-silent", "-5", wav, "-o", flac});
  // The 16-bit file is encoded at level 5, the 24-bit file at level 8.
  run({"flac", "--totally-silent", "-8", wav24, "-o", flac24});
  run({"lame", "--quiet", "-V", "2", wav, mp3});
  // The Opus source is the 48 kHz WAV, and its rows use a 48000 Hz rate.
  run({"opusenc", "--quiet", "--bitrate", "128", wav48, opus});

  std::printf("%-32s %10s %12s %11s\n", "decoder", "frames", "best time", "real time");
  const auto [flacLib, flacOurs] = measure(
      7, [&] { return libFlac(flac); }, [&] { return ours<solvane::FlacDecoder>(flac); });
  row("FLAC, libFLAC", flacLib, 44100, nullptr);
  row("FLAC, ours", flacOurs, 44100, &flacLib);
  const auto [flac24Lib, flac24Ours] = measure(
      5, [&] { return libFlac(flac24); }, [&] { return ours<solvane::FlacDecoder>(flac24); });
  row("FLAC 24-bit, libFLAC", flac24Lib, 44100, nullptr);
  row("FLAC 24-bit, ours", flac24Ours, 44100, &flac24Lib);
  const auto [mp3Lib, mp3Ours] = measure(
      5, [&] { return plainMpg123(mp3); }, [&] { return ours<solvane::Mp3Decoder>(mp3); });
  row("MP3, plain libmpg123", mp3Lib, 44100, nullptr);
  row("MP3, ours over libmpg123", mp3Ours, 44100, &mp3Lib);
  const auto [opusLib, opusOurs] = measure(
      3, [&] { return opusfile(opus); }, [&] { return ours<solvane::OpusFileDecoder>(opus); });
  row("Opus, libopusfile", opusLib, 48000, nullptr);
  row("Opus, ours over libopus", opusOurs, 48000, &opusLib);
  // WAV has no library row: ten runs of our decoder alone.
  Timing wavOurs;
  for (int i = 0; i < 10; ++i) timed([&] { return ours<solvane::PcmFileDecoder>(wav); }, wavOurs);
  row("WAV, ours", wavOurs, 44100, nullptr);
  // Removes the folder and every file made in it.
  std::filesystem::remove_all(dir);
  return 0;
}
