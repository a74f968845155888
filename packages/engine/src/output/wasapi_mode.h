#pragma once

#include <cstdint>
#include <string_view>

// The decisions of the WASAPI backend that depend only on what a device reports, apart from
// the calls that ask it, so that each can be tried with the values any device might give.
namespace solvane::wasapi {

// What a device's shared-mode mix format says.
struct MixFormat {
  uint32_t rate = 0;
  int channels = 0;
  bool float32 = false;  // 32-bit IEEE float (format tag 3, or extensible with the float sub-format)
};

// An output may open on the device: the device has at least the output's channels, or the output
// is stereo and the device mono (played converted).
bool channelsFit(int mixChannels, int outputChannels);

// Low-latency mode is tried only when the device already mixes 48000 Hz 32-bit float with the
// output's channel count, so that nothing has to convert.
bool lowLatencyCandidate(const MixFormat& mix, int outputChannels);

// The shared-mode engine periods a device reports, in frames.
struct EnginePeriods {
  uint32_t defaultPeriod = 0;
  uint32_t fundamental = 0;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};

// The period of a low-latency stream: twice the minimum, rounded up to a multiple of the
// fundamental period, never below the minimum, capped at the maximum. 0 when the device reports
// no minimum (low latency is not tried).
uint32_t lowLatencyPeriod(const EnginePeriods& periods);

// The speaker mask of the converted stream format for a channel count.
uint32_t channelMask(int channels);

// Form factors of an endpoint (EndpointFormFactor).
enum FormFactor : uint32_t {
  kRemoteNetworkDevice = 0,
  kSpeakers = 1,
  kLineLevel = 2,
  kHeadphones = 3,
  kMicrophone = 4,
  kHeadset = 5,
  kHandset = 6,
  kUnknownDigitalPassthrough = 7,
  kSpdif = 8,
  kDigitalAudioDisplayDevice = 9,
  kUnknownFormFactor = 10,
};

// The device kind shown to the user: 0 speakers, 1 headphones, 2 USB, 3 Bluetooth, 4 display,
// 5 other. The enumerator name decides first ("BTH..." Bluetooth, then "USB", compared in upper
// case), then the form factor.
int deviceKind(std::wstring_view enumeratorName, uint32_t formFactor);

// A reading of the audio clock: the device had played `frames` (at 48000 Hz) by `micros`.
struct ClockReading {
  double frames = 0;
  double micros = 0;
};

// When the first frame of the buffer being filled is heard (µs, monotonic). `padding` frames are
// still queued ahead of it at `now`; `written` frames were written before it. With a clock
// reading the device position dates it; before the first reading, or without a clock, the
// queue and the stream latency do. Never earlier than the queue alone says.
double presentTime(uint32_t padding, double now, const ClockReading* reading, long long written,
                   double streamLatency);

}  // namespace solvane::wasapi
