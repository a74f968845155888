#pragma once

namespace solvane {

// When the next frame a stream is given will be heard, from what the sound server says it has
// played (never from an estimate the client library interpolates). Times in µs of the monotonic
// clock, frames at the stream's rate.

// PulseAudio protocol timing info: by `stamp` the server had read `readFrames` frames of the
// stream, and a frame read then reaches the ear `sinkLatency` later.
struct StreamTiming {
  double stamp = 0;
  long long readFrames = 0;
  double sinkLatency = 0;
  double configuredLatency = 0;  // what the sink is set to hold ahead
  bool playing = false;          // reading went on at the stamp
};

// The frame after `writtenFrames` is heard once everything written before it has been read and
// has passed the sink, and never sooner than the sink's latency from now. A stream that was not
// being read (starting, or refilling after an underrun) is read again as soon as it holds
// enough, which it does right after: it counts as read on from the stamp. The sink reads it
// within the latency it is set to: an idle sink reports all it rendered ahead, which it drops for
// a new stream.
double presentFromStream(const StreamTiming& timing, long long writtenFrames, double rate, double now);

// PipeWire graph timing (pw_time): the graph cycle began at `cycleStart` (0 before the first
// cycle), its output reaches the ear `delay` later, and `queuedFrames` frames (queued buffers
// and the converter's) wait in the stream. A buffer filled during a cycle is taken at the next
// one, `cycleFrames` later.
struct GraphTiming {
  double cycleStart = 0;
  double delay = 0;
  double queuedFrames = 0;
  double cycleFrames = 0;
};

double presentFromGraph(const GraphTiming& timing, double rate, double now);

}  // namespace solvane
