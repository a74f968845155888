#include "pulse_server.h"

#include <gtest/gtest.h>
#include <pulse/error.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "output/monotonic.h"

namespace solvane::testing {

namespace {
constexpr int kChunk = 240;
}  // namespace

PulseServer::PulseServer() {
  const std::string dir = SOLVANE_PULSE_DIR;
  setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
  setenv("PULSE_COOKIE", (dir + "/cookie").c_str(), 1);
}

std::string PulseServer::pactl(const std::string& arguments) const {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("pactl " + arguments).c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  return out;
}

int PulseServer::loadSink(const std::string& name, int rate, const std::string& format, int channels,
                          const std::string& properties) const {
  const std::string out =
      pactl("load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) + " format=" + format +
            " channels=" + std::to_string(channels) + " 'sink_properties=\"device.description=" + name + " " +
            properties + "\"'");
  return std::atoi(out.c_str());
}

void PulseServer::unload(int module) const { pactl("unload-module " + std::to_string(module)); }

MonitorRecorder::MonitorRecorder(const std::string& sink) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
  pa_buffer_attr attr{static_cast<uint32_t>(-1), 0, 0, 0, kChunk * 8};
  int error = 0;
  stream_ = pa_simple_new(nullptr, "Solvane test", PA_STREAM_RECORD, (sink + ".monitor").c_str(), "monitor", &spec,
                          nullptr, &attr, &error);
  EXPECT_NE(stream_, nullptr) << pa_strerror(error);
  if (stream_ != nullptr) thread_ = std::thread([this] { run(); });
}

MonitorRecorder::~MonitorRecorder() {
  stop();
  if (stream_ != nullptr) pa_simple_free(stream_);
}

void MonitorRecorder::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  for (size_t k = ends_.size(); k-- > 1;) ends_[k - 1] = std::min(ends_[k - 1], ends_[k] - kChunk * 1e6 / 48000);
}

void MonitorRecorder::run() {
  float chunk[kChunk * 2];
  int error = 0;
  while (!stop_.load()) {
    if (pa_simple_read(stream_, chunk, sizeof chunk, &error) < 0) return;
    ends_.push_back(monotonicMicros());
    for (int k = 0; k < kChunk; ++k) left_.push_back(chunk[2 * k]);
  }
}

double MonitorRecorder::timeOf(size_t frame) const {
  const size_t chunk = frame / kChunk;
  return ends_[chunk] - static_cast<double>(chunk * kChunk + kChunk - 1 - frame) * 1e6 / 48000;
}

double MonitorRecorder::onset(float threshold, double from) const {
  for (size_t f = 0; f < left_.size(); ++f) {
    if (std::fabs(left_[f]) > threshold && timeOf(f) >= from) return timeOf(f);
  }
  return -1;
}

double MonitorRecorder::rms(double from, double to) const {
  double sum = 0;
  int count = 0;
  for (size_t f = 0; f < left_.size(); ++f) {
    const double t = timeOf(f);
    if (t < from || t >= to) continue;
    sum += left_[f] * left_[f];
    ++count;
  }
  return count == 0 ? 0 : std::sqrt(sum / count);
}

bool MonitorRecorder::skipped(double from, double to) const {
  for (size_t f = 1; f < left_.size(); ++f) {
    const double t = timeOf(f);
    if (t >= from && t < to && left_[f] == 0 && left_[f - 1] == 0) return true;
  }
  return false;
}

}  // namespace solvane::testing
