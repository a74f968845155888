// The system decoder over FFmpeg (libavformat, libavcodec, libswresample), loaded at run time.
//
// How it maps the media framework's model: the source reader is a demuxer and the first audio
// stream's decoder; a "sample" is one decoded frame, converted to interleaved 16-bit at the
// stream's own rate and channel count; a frame whose rate or channel count differs from the
// stream's ends the stream (a changed media type); error codes in log lines are FFmpeg's codes
// and texts. Paths are opened through the file protocol only, so that a name cannot make FFmpeg
// reach for a network address, a pipe or another protocol.
#include "platform/system_decoder_ffmpeg.h"

#include "output/log.h"

namespace solvane {

namespace {

class FfmpegDecoder : public SystemDecoder {
 public:
  FfmpegDecoder(const FfmpegLibrary& f, AVFormatContext* format, AVCodecContext* codec, int stream,
                long long durationMicros)
      : SystemDecoder(codec->sample_rate, codec->ch_layout.nb_channels, durationMicros),
        f_(f),
        format_(format),
        codec_(codec),
        stream_(stream),
        packet_(f.packetAlloc()),
        frame_(f.frameAlloc()) {}

  ~FfmpegDecoder() override {
    f_.swrFree(&resampler_);
    f_.frameFree(&frame_);
    f_.packetFree(&packet_);
    f_.freeContext(&codec_);
    f_.closeInput(&format_);
  }

  bool ready() const { return packet_ != nullptr && frame_ != nullptr; }

 protected:
  Pull pull(std::vector<int16_t>& samples) override {
    while (true) {
      const int received = f_.receiveFrame(codec_, frame_);
      if (received == 0) return convert(samples);
      if (received == AVERROR_EOF) return Pull::End;
      if (received != AVERROR(EAGAIN)) return Pull::Failed;
      if (draining_) return Pull::End;
      const int read = f_.readFrame(format_, packet_);
      if (read == AVERROR_EOF) {
        // Whatever the decoder still holds comes out before its own end.
        draining_ = true;
        f_.sendPacket(codec_, nullptr);
        continue;
      }
      if (read < 0) return Pull::Failed;
      if (packet_->stream_index == stream_) {
        // A damaged packet costs its own audio only; the stream goes on, as in FFmpeg's tools.
        f_.sendPacket(codec_, packet_);
      }
      f_.packetUnref(packet_);
    }
  }

 private:
  Pull convert(std::vector<int16_t>& samples) {
    if (frame_->sample_rate != rate() || frame_->ch_layout.nb_channels != channels()) {
      f_.frameUnref(frame_);
      return Pull::End;
    }
    if (resampler_ == nullptr || frame_->format != resampledFormat_) {
      f_.swrFree(&resampler_);
      // Only the sample format changes: same channels in the same order, same rate.
      if (f_.swrAllocSetOpts(&resampler_, &frame_->ch_layout, AV_SAMPLE_FMT_S16, rate(), &frame_->ch_layout,
                             static_cast<AVSampleFormat>(frame_->format), rate(), 0, nullptr) < 0 ||
          f_.swrInit(resampler_) < 0) {
        f_.frameUnref(frame_);
        return Pull::Failed;
      }
      resampledFormat_ = frame_->format;
    }
    samples.resize(static_cast<size_t>(frame_->nb_samples) * static_cast<size_t>(channels()));
    uint8_t* out = reinterpret_cast<uint8_t*>(samples.data());
    const int frames = f_.swrConvert(resampler_, &out, frame_->nb_samples,
                                     const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
    f_.frameUnref(frame_);
    if (frames < 0) return Pull::Failed;
    samples.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels()));
    return Pull::Samples;
  }

  const FfmpegLibrary& f_;
  AVFormatContext* format_;
  AVCodecContext* codec_;
  const int stream_;
  AVPacket* packet_;
  AVFrame* frame_;
  SwrContext* resampler_ = nullptr;
  int resampledFormat_ = -1;
  bool draining_ = false;
};

// Logs the failure with FFmpeg's own text; null.
std::unique_ptr<SystemDecoder> fail(const FfmpegLibrary& f, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  f.strerror(code, text, sizeof text);
  logLine("can't decode (%d: %s)", code, text);
  return nullptr;
}

}  // namespace

std::unique_ptr<SystemDecoder> openFfmpegDecoder(const FfmpegLibrary& f, const std::string& path) {
  if (!f.usable) return nullptr;
  AVDictionary* options = nullptr;
  f.dictSet(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* format = nullptr;
  int code = f.openInput(&format, ("file:" + path).c_str(), nullptr, &options);
  f.dictFree(&options);
  if (code < 0) return fail(f, code);
  auto closeFormat = [&](int error) {
    f.closeInput(&format);
    return fail(f, error);
  };
  if ((code = f.findStreamInfo(format, nullptr)) < 0) return closeFormat(code);

  int stream = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const bool audio = format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (audio && stream < 0) stream = static_cast<int>(i);
    if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
  }
  if (stream < 0) return closeFormat(AVERROR_STREAM_NOT_FOUND);
  const AVCodecParameters* parameters = format->streams[stream]->codecpar;
  const AVCodec* decoder = f.findDecoder(parameters->codec_id);
  if (decoder == nullptr) return closeFormat(AVERROR_DECODER_NOT_FOUND);
  AVCodecContext* codec = f.allocContext(decoder);
  if (codec == nullptr) return closeFormat(AVERROR(ENOMEM));
  if ((code = f.parametersToContext(codec, parameters)) >= 0) code = f.openCodec(codec, decoder, nullptr);
  // A stream that states no rate or channels cannot be laid out as PCM.
  if (code >= 0 && (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0)) code = AVERROR_INVALIDDATA;
  if (code < 0) {
    f.freeContext(&codec);
    return closeFormat(code);
  }
  const long long duration = format->duration != AV_NOPTS_VALUE && format->duration > 0 ? format->duration : 0;
  auto opened = std::make_unique<FfmpegDecoder>(f, format, codec, stream, duration);
  if (!opened->ready()) return fail(f, AVERROR(ENOMEM));
  return opened;
}

std::unique_ptr<SystemDecoder> SystemDecoder::open(const std::string& path) {
  return openFfmpegDecoder(ffmpeg(), path);
}

}  // namespace solvane
