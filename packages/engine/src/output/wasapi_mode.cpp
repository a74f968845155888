/*
 * Holds the decisions of the WASAPI backend that use only plain device-reported values: whether
 * the channels fit, whether low latency is tried and at what period, the speaker mask, the device
 * kind, and when a buffer is heard.
 */
#include "output/wasapi_mode.h"

#include <algorithm>
#include <string>

#include "core/engine_rate.h"

namespace solvane::wasapi {

bool channelsFit(int mixChannels, int outputChannels) {
  // For example, a 6-channel mix takes a stereo output. A mono mix takes mono or stereo outputs
  // only, and a stereo mix refuses a 6-channel output.
  return mixChannels >= outputChannels || (outputChannels == 2 && mixChannels == 1);
}

bool lowLatencyCandidate(const MixFormat& mix, int outputChannels) {
  return mix.rate == static_cast<uint32_t>(kEngineRate) && mix.channels == outputChannels && mix.float32;
}

uint32_t lowLatencyPeriod(const EnginePeriods& periods) {
  if (periods.minimum == 0) return 0;
  const uint32_t step = std::max<uint32_t>(periods.fundamental, 1);
  // A fundamental of 0 counts as 1. With minimum 144 and fundamental 48 the result is 288. With
  // minimum 100 and fundamental 48, 200 rounds up to 240.
  uint32_t period = (2 * periods.minimum + step - 1) / step * step;
  period = std::max(period, periods.minimum);
  // A maximum of 0 means no cap.
  return periods.maximum > 0 ? std::min(period, periods.maximum) : period;
}

uint32_t channelMask(int channels) {
  switch (channels) {
    case 1: return 0x4;
    case 2: return 0x3;
    case 4: return 0x33;
    case 6: return 0x3F;
    case 8: return 0x63F;
    // Channel counts other than 1, 2, 4, 6 and 8 get mask 0.
    default: return 0;
  }
}

int deviceKind(std::wstring_view enumeratorName, uint32_t formFactor) {
  std::wstring upper(enumeratorName);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
  // Only ASCII letters are raised, so "bthenum" matches here. "USB" must match the whole name,
  // while Bluetooth needs only the prefix.
  if (upper.starts_with(L"BTH")) return 3;
  if (upper == L"USB") return 2;
  switch (formFactor) {
    case kSpeakers: return 0;
    case kHeadphones:
    case kHeadset: return 1;
    case kDigitalAudioDisplayDevice: return 4;
    default: return 5;
  }
}

double presentTime(uint32_t padding, double now, const ClockReading* reading, long long written,
                   double streamLatency) {
  // Padding of 480 frames puts the queue's end 10000 µs after now.
  const double queued = padding * 1000000.0 / kEngineRate + now;
  // Frames written since the clock position, added to the reading's time. For example, 96000
  // written against a reading of 48000 frames at 1e6 µs gives 2e6 µs.
  const double dated = reading != nullptr
                           ? (static_cast<double>(written) - reading->frames) * 1000000.0 / kEngineRate + reading->micros
                           : queued + streamLatency;
  return std::max(queued, dated);
}

}  // namespace solvane::wasapi
