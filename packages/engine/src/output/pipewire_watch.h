#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace solvane {

// What the daemon says about one sink node. The format, rate and channel count are the node's
// own settings where it has them, else what its device prefers; empty or 0 when unknown.
struct SinkNode {
  std::string name;  // node.name: stable across restarts, the device table's key
  std::string description;
  std::string format;  // short name: "F32", "F32P", "S16LE", ...
  int rate = 0;
  int channels = 0;
  std::string bus;
  std::string formFactor;
};

// Follows the PipeWire daemon for the whole process, from a thread of its own: the sink nodes
// (with their devices' bus and form factor) from the registry, and the default sink from the
// "default" metadata, counting its changes. When the daemon goes away it forgets the sinks and
// connects again every second. JVM threads read it; the audio threads never do.
class PipewireWatch {
 public:
  // The one watch, started on first use.
  static PipewireWatch& get();

  // Waits until the state of a reachable daemon is known; false when none was in time.
  bool ready(double timeoutMicros);
  std::vector<SinkNode> sinks() const;
  // The sink with this node name, when the daemon has it.
  bool sink(const std::string& name, SinkNode& out) const;
  std::string defaultSink() const;
  // Counts changes of the default sink.
  int generation() const { return generation_.load(); }

  // The watch thread's side.
  struct Node {
    unsigned id = 0;
    unsigned device = 0;  // the device object's id, 0 when none
    SinkNode facts;
    bool ownFormat = false;  // format, rate and channels came from the node's own properties
  };
  struct Device {
    unsigned id = 0;
    std::string bus;
    std::string formFactor;
  };
  void putNode(const Node& node);
  void putDevice(const Device& device);
  void forget(unsigned id);
  void setDefault(const std::string& name);
  void connected();
  void disconnected();

 private:
  PipewireWatch() = default;
  void run();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool gaveUp_ = false;  // the first attempt to connect failed
  std::vector<Node> nodes_;
  std::vector<Device> devices_;
  std::string default_;
  std::atomic<int> generation_{0};
};

}  // namespace solvane
