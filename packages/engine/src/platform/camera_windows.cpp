// The camera over Media Foundation: the first video capture device, through a source reader
// that converts its frames to RGB32.
#include <windows.h>
#include <mferror.h>

#include <vector>

#include "output/log.h"
#include "output/wasapi_com.h"
#include "platform/camera.h"
#include "platform/camera_frames.h"
#include "platform/media_foundation.h"

namespace solvane {

namespace {

using wasapi::ComPtr;

// The stream index is cast once so that every reader call below passes the same DWORD for the
// first video stream.
constexpr DWORD kVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

// MF_MT_FRAME_SIZE packs the width into the high 32 bits and the height into the low 32; for
// 640x480 that is (640 << 32) | 480. When a type lacks the attribute, the result is a
// value-initialized FrameSize.
FrameSize sizeOf(IMFMediaType* type) {
  UINT64 packed = 0;
  if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) return {};
  return {static_cast<int>(packed >> 32), static_cast<int>(packed & 0xFFFFFFFF)};
}

// stride_ is the byte step from one row of a locked buffer to the next, taken from the RGB32 type
// in openFirst.
class MediaFoundationCamera : public Camera {
 public:
  MediaFoundationCamera(ComPtr<IMFMediaSource> source, ComPtr<IMFSourceReader> reader, FrameSize size, int stride)
      : Camera(size.width, size.height), source_(std::move(source)), reader_(std::move(reader)), stride_(stride) {}
  // The reader is released before Shutdown, so the reader is no longer holding the source when the
  // source is shut down.
  ~MediaFoundationCamera() override {
    reader_.Reset();
    source_->Shutdown();
  }

  // A synchronous ReadSample blocks until the next sample arrives. The result is -1 on a failed
  // call, the error flag or end of stream; 0 when the call succeeds but delivers no sample; 1
  // after a frame has been copied into out.
  int frame(uint8_t* out) override {
    DWORD flags = 0;
    ComPtr<IMFSample> sample;
    if (FAILED(reader_->ReadSample(kVideo, 0, nullptr, &flags, nullptr, &sample)) ||
        (flags & (MF_SOURCE_READERF_ERROR | MF_SOURCE_READERF_ENDOFSTREAM)) != 0) {
      return -1;
    }
    if (!sample) return 0;
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* image = nullptr;
    DWORD length = 0;
    // The contiguous buffer holds the whole image even when the sample carries several buffers, so
    // the single Lock exposes length bytes of one frame.
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&image, nullptr, &length))) {
      return -1;
    }
    // Unlock is reached only here, after a successful Lock. Returning on a failed Lock leaves
    // nothing locked.
    copyFrameRows(image, length, width(), height(), stride_, PixelLayout::Bgrx32, out);
    buffer->Unlock();
    return 1;
  }

 private:
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFSourceReader> reader_;
  const int stride_;
};

// The first video capture device as a media source.
HRESULT firstDevice(const MediaFoundation& f, ComPtr<IMFMediaSource>& source) {
  ComPtr<IMFAttributes> query;
  HRESULT hr = f.createAttributes(&query, 1);
  if (FAILED(hr)) return hr;
  hr = query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  if (FAILED(hr)) return hr;
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  hr = f.enumDeviceSources(query.Get(), &devices, &count);
  if (FAILED(hr)) return hr;
  // Only the first device is activated. All of the activation objects are released and the array
  // is freed, whether activation succeeded or not. No devices at all yields E_FAIL.
  hr = count == 0 ? E_FAIL : devices[0]->ActivateObject(IID_PPV_ARGS(&source));
  for (UINT32 i = 0; i < count; ++i) devices[i]->Release();
  CoTaskMemFree(devices);
  return hr;
}

// Among the first video stream's native types, the one whose width is nearest 640 becomes
// current; the reader then converts it to RGB32.
HRESULT chooseFormat(const MediaFoundation& f, IMFSourceReader* reader) {
  // Native types are enumerated by index until GetNativeMediaType fails. types[i] and sizes[i]
  // always describe the same type.
  std::vector<ComPtr<IMFMediaType>> types;
  std::vector<FrameSize> sizes;
  for (DWORD i = 0;; ++i) {
    ComPtr<IMFMediaType> type;
    if (FAILED(reader->GetNativeMediaType(kVideo, i, &type))) break;
    sizes.push_back(sizeOf(type.Get()));
    types.push_back(std::move(type));
  }
  const int best = nearestTo640(sizes);
  // A negative index from nearestTo640 means no type was chosen.
  if (best < 0) return E_FAIL;
  // The native type is set first so that the device captures at the chosen size. The second call
  // gives only the major type and the subtype, so the reader keeps that size and converts to
  // RGB32.
  HRESULT hr = reader->SetCurrentMediaType(kVideo, nullptr, types[static_cast<size_t>(best)].Get());
  if (FAILED(hr)) return hr;
  ComPtr<IMFMediaType> rgb;
  if (FAILED(hr = f.createMediaType(&rgb)) || FAILED(hr = rgb->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(hr = rgb->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32))) {
    return hr;
  }
  return reader->SetCurrentMediaType(kVideo, nullptr, rgb.Get());
}

std::unique_ptr<Camera> openFirst(const MediaFoundation& f, HRESULT& hr) {
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFAttributes> attributes;
  ComPtr<IMFSourceReader> reader;
  ComPtr<IMFMediaType> current;
  if (FAILED(hr = firstDevice(f, source))) return nullptr;
  // Video processing on the reader's attributes is what lets the reader convert the device's
  // native format to RGB32 in chooseFormat.
  if (FAILED(hr = f.createAttributes(&attributes, 1)) ||
      FAILED(hr = attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1)) ||
      FAILED(hr = f.readerFromSource(source.Get(), attributes.Get(), &reader)) ||
      FAILED(hr = chooseFormat(f, reader.Get())) || FAILED(hr = reader->GetCurrentMediaType(kVideo, &current))) {
    source->Shutdown();
    return nullptr;
  }
  const FrameSize size = sizeOf(current.Get());
  UINT32 stride = 0;
  // Without a default stride, each row is taken as four bytes per RGB32 pixel, negative as for a
  // bottom-up image. A width of 640 gives -2560. A negative stride stored as a UINT32 comes back
  // negative through the int cast.
  const int rowStride =
      SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) ? static_cast<int>(stride) : -4 * size.width;
  // Every call succeeded up to here, so hr must be set explicitly to report a zero or missing
  // size.
  if (size.width <= 0 || size.height <= 0) {
    hr = E_FAIL;
    source->Shutdown();
    return nullptr;
  }
  return std::make_unique<MediaFoundationCamera>(std::move(source), std::move(reader), size, rowStride);
}

}  // namespace

// With no camera entry points, this returns null without logging. Any later failure logs the
// HRESULT in hex, so E_FAIL shows as "no camera (0x80004005)".
std::unique_ptr<Camera> Camera::open() {
  const MediaFoundation& f = mf();
  if (!f.camera) return nullptr;
  HRESULT hr = E_FAIL;
  std::unique_ptr<Camera> camera = openFirst(f, hr);
  if (!camera) logLine("no camera (0x%08lx)", static_cast<unsigned long>(hr));
  return camera;
}

}  // namespace solvane
