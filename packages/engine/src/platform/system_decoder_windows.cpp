// The system decoder over Media Foundation's source reader: the first audio stream, converted by
// the reader to 16-bit PCM at the stream's own rate and channel count.
#include <windows.h>
#include <mferror.h>

#include <cwctype>
#include <optional>

#include "output/log.h"
#include "output/wasapi_com.h"
#include "platform/media_foundation.h"
#include "platform/system_decoder.h"
#include "platform/wide_text.h"

namespace solvane {

namespace {

using wasapi::ComPtr;

// The reader's pseudo-index for its first audio stream, used to select, type and read it.
constexpr DWORD kAudio = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);

// The source reader takes URLs, and would fetch "http://..." from the network: only a file path
// (a drive letter, a share, or a relative path) is opened.
bool namesAFile(const std::wstring& path) {
  size_t letters = 0;
  while (letters < path.size() && std::iswalpha(path[letters])) ++letters;
  return !(letters >= 2 && letters < path.size() && path[letters] == L':');
}

class MediaFoundationDecoder : public SystemDecoder {
 public:
  MediaFoundationDecoder(ComPtr<IMFSourceReader> reader, int rate, int channels, long long durationMicros)
      : SystemDecoder(rate, channels, durationMicros), reader_(std::move(reader)) {}

 protected:
  Pull pull(std::vector<int16_t>& samples) override {
    // ended_ is set when a read carried the end-of-stream flag, so the next pull returns End
    // without reading again.
    while (!ended_) {
      DWORD flags = 0;
      ComPtr<IMFSample> sample;
      if (FAILED(reader_->ReadSample(kAudio, 0, nullptr, &flags, nullptr, &sample))) return Pull::Failed;
      // A stream whose format changes ends there; the samples of the new format are not read.
      if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0) return Pull::End;
      ended_ = (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0;
      // A sample arriving with the end flag is still delivered. A read with no sample and no end
      // flag reads again; with the end flag it leaves the loop and returns End.
      if (sample && convert(sample.Get(), samples)) return Pull::Samples;
      if (!sample) continue;
      return Pull::Failed;
    }
    return Pull::End;
  }

 private:
  bool convert(IMFSample* sample, std::vector<int16_t>& samples) {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&data, nullptr, &length))) {
      return false;
    }
    // length is rounded down to whole frames. With 2 channels a frame is 4 bytes, so 4098 bytes
    // give 1024 frames, or 2048 samples.
    const size_t frameBytes = static_cast<size_t>(channels()) * sizeof(int16_t);
    const size_t count = length / frameBytes * static_cast<size_t>(channels());
    samples.assign(reinterpret_cast<const int16_t*>(data), reinterpret_cast<const int16_t*>(data) + count);
    buffer->Unlock();
    return true;
  }

  ComPtr<IMFSourceReader> reader_;
  bool ended_ = false;
};

// 0 when the source states no duration or gives it in another type.
long long durationOf(IMFSourceReader* reader) {
  PROPVARIANT value;
  PropVariantInit(&value);
  long long micros = 0;
  if (SUCCEEDED(reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION,
                                                 &value)) &&
      value.vt == VT_UI8) {
    // MF_PD_DURATION is in 100-ns units; dividing by 10 gives microseconds.
    micros = static_cast<long long>(value.uhVal.QuadPart / 10);
  }
  PropVariantClear(&value);
  return micros;
}

std::unique_ptr<SystemDecoder> openReader(const MediaFoundation& f, const std::wstring& path, HRESULT& hr) {
  ComPtr<IMFAttributes> attributes;
  ComPtr<IMFSourceReader> reader;
  ComPtr<IMFMediaType> wanted;
  ComPtr<IMFMediaType> current;
  UINT32 rate = 0;
  UINT32 channels = 0;
  UINT32 bits = 0;
  // hr keeps the code of the first step that failed, for the caller's log. All streams are
  // deselected before the first audio stream is selected. Only the subtype and 16 bits are
  // requested, so the reader keeps the stream's own rate and channel count.
  if (FAILED(hr = f.createAttributes(&attributes, 1)) ||
      FAILED(hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_ADVANCED_VIDEO_PROCESSING, 0)) ||
      FAILED(hr = f.readerFromUrl(path.c_str(), attributes.Get(), &reader)) ||
      FAILED(hr = reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE)) ||
      FAILED(hr = reader->SetStreamSelection(kAudio, TRUE)) || FAILED(hr = f.createMediaType(&wanted)) ||
      FAILED(hr = wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
      FAILED(hr = wanted->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) ||
      FAILED(hr = wanted->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16)) ||
      FAILED(hr = reader->SetCurrentMediaType(kAudio, nullptr, wanted.Get())) ||
      FAILED(hr = reader->GetCurrentMediaType(kAudio, &current))) {
    return nullptr;
  }
  // The type is read back to learn what the reader chose. A GetUINT32 that fails leaves 0, which
  // the check below rejects.
  current->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
  current->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
  current->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
  if (rate == 0 || channels == 0 || bits != 16) {
    hr = MF_E_INVALIDMEDIATYPE;
    return nullptr;
  }
  const long long duration = durationOf(reader.Get());
  return std::make_unique<MediaFoundationDecoder>(std::move(reader), static_cast<int>(rate), static_cast<int>(channels),
                                                  duration);
}

}  // namespace

// No log when Media Foundation is unusable. hr starts as E_INVALIDARG, so a path that does not
// convert, is empty or is refused by namesAFile is logged with that code.
std::unique_ptr<SystemDecoder> SystemDecoder::open(const std::string& path) {
  const MediaFoundation& f = mf();
  if (!f.usable) return nullptr;
  const std::optional<std::wstring> wide = wideOf(path);
  HRESULT hr = E_INVALIDARG;
  std::unique_ptr<SystemDecoder> decoder;
  if (wide && !wide->empty() && namesAFile(*wide)) decoder = openReader(f, *wide, hr);
  if (!decoder) logLine("can't decode (0x%08lx)", static_cast<unsigned long>(hr));
  return decoder;
}

}  // namespace solvane
