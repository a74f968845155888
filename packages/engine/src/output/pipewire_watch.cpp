/*
 * Keeps a process-wide picture of the daemon's audio sinks, their devices and the default sink,
 * maintained by one detached thread. Each Session binds sink nodes, devices and the "default"
 * metadata through the registry, and its event handlers hand what they learn to the watch under
 * its lock. After two sync round trips the session marks the watch ready. When the daemon goes
 * away the lists are cleared, the watch is marked as given up, and a new session is tried a second
 * later. Readers wait in ready(), then copy sinks() or defaultSink() out under the lock.
 */
#include "output/pipewire_watch.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/audio/type-info.h>
#include <spa/param/format-utils.h>
#include <spa/pod/iter.h>
#include <spa/utils/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "output/log.h"
#include "output/pipewire_connection.h"

namespace solvane {

namespace {

// A missing dictionary and a missing key both give an empty string, the same as an empty value.
std::string property(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? value : "";
}

int number(const spa_dict* props, const char* key) {
  const std::string value = property(props, key);
  // std::atoi gives 0 for text that is not a number, so a malformed value reads like a missing
  // one.
  return value.empty() ? 0 : std::atoi(value.c_str());
}

// The sink's name from a "default.audio.sink" value: {"name":"..."}.
std::string nameIn(const char* json) {
  if (json == nullptr) return "";
  spa_json outer;
  spa_json object;
  spa_json_init(&outer, json, std::strlen(json));
  // Anything that is not a JSON object gives an empty name.
  if (spa_json_enter_object(&outer, &object) <= 0) return "";
  char key[64];
  while (spa_json_get_string(&object, key, sizeof key) > 0) {
    char value[512];
    if (std::strcmp(key, "name") == 0) return spa_json_get_string(&object, value, sizeof value) > 0 ? value : "";
    const char* skipped = nullptr;
    // The value of any other key is skipped whole, even if it is an object, so the next read is a
    // key again.
    if (spa_json_next(&object, &skipped) <= 0) break;
  }
  return "";
}

// The default value of a format property, which may be a choice.
const spa_pod* preferred(const spa_pod_object* format, uint32_t key) {
  const spa_pod_prop* prop = spa_pod_object_find_prop(format, nullptr, key);
  if (prop == nullptr) return nullptr;
  uint32_t count = 0;
  uint32_t choice = 0;
  // For a choice the first value is its default; for a plain value it is the value itself with a
  // count of 1.
  const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
  return count > 0 ? value : nullptr;
}

// Fills what the node's own properties left open from a format its device offers.
void takeFormat(const spa_pod* param, SinkNode& facts) {
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  // Only raw audio formats are used; anything else leaves the facts as they were.
  if (param == nullptr || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return;
  }
  const auto* format = reinterpret_cast<const spa_pod_object*>(param);
  uint32_t id = 0;
  int32_t value = 0;
  // The format id becomes its short type name, such as "F32LE"; the backend checks only its
  // prefix.
  if (const spa_pod* pod = preferred(format, SPA_FORMAT_AUDIO_format); pod != nullptr && spa_pod_get_id(pod, &id) == 0) {
    if (const char* name = spa_debug_type_find_short_name(spa_type_audio_format, id)) facts.format = name;
  }
  if (const spa_pod* pod = preferred(format, SPA_FORMAT_AUDIO_rate); pod != nullptr && spa_pod_get_int(pod, &value) == 0)
    facts.rate = value;
  if (const spa_pod* pod = preferred(format, SPA_FORMAT_AUDIO_channels);
      pod != nullptr && spa_pod_get_int(pod, &value) == 0)
    facts.channels = value;
}

// One connection to the daemon, on the watch thread: binds every sink node, every device and
// the default metadata, and hands what they say to the watch.
class Session {
 public:
  explicit Session(PipewireWatch& watch) : watch_(watch) {}
  // Bound objects are destroyed first, each removing its hook and destroying its proxy, while the
  // registry and the connection still exist. c_ is a member, so it disconnects only after this
  // body.
  ~Session() {
    bound_.clear();
    if (registry_ != nullptr) {
      spa_hook_remove(&registryHook_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (c_.core() != nullptr) spa_hook_remove(&coreHook_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool connect() {
    if (c_.connect() != 0) return false;
    pw_core_add_listener(c_.core(), &coreHook_, &kCoreEvents, this);
    registry_ = pw_core_get_registry(c_.core(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &registryHook_, &kRegistryEvents, this);
    // The first answer comes after every object was announced, the second after what binding
    // them brought in.
    syncs_ = 2;
    // sync_ holds this round trip's sequence number, so onDone ignores the answers to any other
    // sync.
    sync_ = pw_core_sync(c_.core(), PW_ID_CORE, 0);
    return true;
  }

  // Until the daemon goes away.
  void run() {
    while (c_.lost() == 0) c_.iterate(1000000);
  }

 private:
  // A bound object and its listeners; destroying it unbinds.
  struct Bound {
    pw_proxy* proxy = nullptr;
    spa_hook objectHook{};
    // Listeners receive the Bound as their data, so this is how they reach the watch.
    Session* session = nullptr;
    // Used only for sink nodes; it gathers facts across info and param events, which arrive
    // separately.
    PipewireWatch::Node node;
    ~Bound() {
      spa_hook_remove(&objectHook);
      pw_proxy_destroy(proxy);
    }
  };

  static void onGlobal(void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& s = *static_cast<Session*>(self);
    // Only these three kinds of global are bound; every other global is ignored.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && property(props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
      auto bound = s.bind(id, type, PW_VERSION_NODE);
      if (bound == nullptr) return;
      bound->node.id = id;
      pw_node_add_listener(reinterpret_cast<pw_node*>(bound->proxy), &bound->objectHook, &kNodeEvents, bound);
      // The subscription delivers EnumFormat params now and again whenever they change.
      uint32_t formats = SPA_PARAM_EnumFormat;
      pw_node_subscribe_params(reinterpret_cast<pw_node*>(bound->proxy), &formats, 1);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
      auto bound = s.bind(id, type, PW_VERSION_DEVICE);
      if (bound == nullptr) return;
      pw_device_add_listener(reinterpret_cast<pw_device*>(bound->proxy), &bound->objectHook, &kDeviceEvents, bound);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && property(props, "metadata.name") == "default") {
      auto bound = s.bind(id, type, PW_VERSION_METADATA);
      if (bound == nullptr) return;
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(bound->proxy), &bound->objectHook, &kMetadataEvents,
                               bound);
    }
  }

  static void onGlobalRemove(void* self, uint32_t id) {
    auto& s = *static_cast<Session*>(self);
    // Erasing the entry unbinds the object. forget drops any node or device with that id; for
    // other kinds of object it finds nothing.
    s.bound_.erase(id);
    s.watch_.forget(id);
  }

  Bound* bind(uint32_t id, const char* type, uint32_t version) {
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, version, 0));
    if (proxy == nullptr) return nullptr;
    auto bound = std::make_unique<Bound>();
    bound->proxy = proxy;
    bound->session = this;
    Bound* raw = bound.get();
    // An earlier Bound with the same id is replaced, and therefore unbound. The raw pointer stays
    // valid until its global is removed or the session ends.
    bound_[id] = std::move(bound);
    return raw;
  }

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto& b = *static_cast<Bound*>(data);
    // Only events that carry properties are handled.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) == 0) return;
    const spa_dict* props = info->props;
    SinkNode& facts = b.node.facts;
    facts.name = property(props, PW_KEY_NODE_NAME);
    facts.description = property(props, PW_KEY_NODE_DESCRIPTION);
    facts.bus = property(props, PW_KEY_DEVICE_BUS);
    facts.formFactor = property(props, PW_KEY_DEVICE_FORM_FACTOR);
    b.node.device = static_cast<unsigned>(number(props, PW_KEY_DEVICE_ID));
    const std::string format = property(props, PW_KEY_AUDIO_FORMAT);
    // A format in the node's own properties wins, and EnumFormat params are then ignored.
    // Otherwise only the channel count comes from properties, and only while no param or earlier
    // event has given a nonzero count.
    b.node.ownFormat = !format.empty();
    if (b.node.ownFormat) {
      facts.format = format;
      facts.rate = number(props, PW_KEY_AUDIO_RATE);
      facts.channels = number(props, PW_KEY_AUDIO_CHANNELS);
    } else if (facts.channels == 0) {
      facts.channels = number(props, PW_KEY_AUDIO_CHANNELS);
    }
    // A node without a name is not published until an event gives it one.
    if (!facts.name.empty()) b.session->watch_.putNode(b.node);
  }

  static void onNodeParam(void* data, int, uint32_t id, uint32_t, uint32_t, const spa_pod* param) {
    auto& b = *static_cast<Bound*>(data);
    // A param replaces only fields that the parsed format actually gives, and overwrites earlier
    // values.
    if (id != SPA_PARAM_EnumFormat || b.node.ownFormat) return;
    takeFormat(param, b.node.facts);
    if (!b.node.facts.name.empty()) b.session->watch_.putNode(b.node);
  }

  static void onDeviceInfo(void* data, const pw_device_info* info) {
    auto& b = *static_cast<Bound*>(data);
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) == 0) return;
    // putDevice replaces any earlier entry with the same id.
    b.session->watch_.putDevice(
        {info->id, property(info->props, PW_KEY_DEVICE_BUS), property(info->props, PW_KEY_DEVICE_FORM_FACTOR)});
  }

  static int onMetadata(void* data, uint32_t subject, const char* key, const char*, const char* value) {
    auto& b = *static_cast<Bound*>(data);
    // A null key means every property of the subject was cleared. The empty name that results is
    // ignored by setDefault, so the last known default stays.
    if (subject == PW_ID_CORE && (key == nullptr || std::strcmp(key, "default.audio.sink") == 0)) {
      b.session->watch_.setDefault(key == nullptr ? "" : nameIn(value));
    }
    return 0;
  }

  static void onDone(void* self, uint32_t id, int seq) {
    auto& s = *static_cast<Session*>(self);
    // Only the answer to this session's latest sync counts, and none count once syncs_ is 0. With
    // syncs_ = 2, the first answer drops it to 1 and sends a new sync; the second drops it to 0
    // and marks the watch ready.
    if (id != PW_ID_CORE || seq != s.sync_ || s.syncs_ == 0) return;
    if (--s.syncs_ > 0) {
      s.sync_ = pw_core_sync(s.c_.core(), PW_ID_CORE, s.sync_);
    } else {
      s.watch_.connected();
    }
  }

  // The tables are shared by every session; the data pointer given with each listener tells the
  // sessions apart.
  static inline const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onDone;
    return events;
  }();
  static inline const pw_registry_events kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    events.global_remove = onGlobalRemove;
    return events;
  }();
  static inline const pw_node_events kNodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = onNodeInfo;
    events.param = onNodeParam;
    return events;
  }();
  static inline const pw_device_events kDeviceEvents = [] {
    pw_device_events events{};
    events.version = PW_VERSION_DEVICE_EVENTS;
    events.info = onDeviceInfo;
    return events;
  }();
  static inline const pw_metadata_events kMetadataEvents = [] {
    pw_metadata_events events{};
    events.version = PW_VERSION_METADATA_EVENTS;
    events.property = onMetadata;
    return events;
  }();

  PipewireWatch& watch_;
  PipewireConnection c_;
  pw_registry* registry_ = nullptr;
  spa_hook coreHook_{};
  spa_hook registryHook_{};
  // Keyed by global id. The map owns its entries, so erasing one unbinds the object.
  std::map<uint32_t, std::unique_ptr<Bound>> bound_;
  int sync_ = 0;
  // The round trips still to wait for before the watch is ready.
  int syncs_ = 0;
};

}  // namespace

PipewireWatch& PipewireWatch::get() {
  // A static local's initialiser runs once, even with concurrent first callers, so exactly one
  // watch thread starts.
  static PipewireWatch* watch = [] {
    auto* w = new PipewireWatch();  // lives as long as the process, like its thread
    std::thread([w] { w->run(); }).detach();
    return w;
  }();
  return *watch;
}

void PipewireWatch::run() {
  // Connection failures are logged once per stretch of failures; a successful connect starts a new
  // stretch.
  bool complained = false;
  while (true) {
    {
      // The session is scoped so that it unbinds and disconnects before disconnected() clears the
      // lists. A successful connect alone does not mark the watch ready; onDone does.
      Session session(*this);
      if (session.connect()) {
        complained = false;
        session.run();
      } else if (!complained) {
        logLine("can't watch the default output");
        complained = true;
      }
    }
    // This also runs after a failed connect. It sets gaveUp_, so callers waiting in ready() get
    // false at once rather than waiting out their timeout.
    disconnected();
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

bool PipewireWatch::ready(double timeoutMicros) {
  std::unique_lock<std::mutex> hold(lock_);
  // gaveUp_ stays set until the next connected(), so calls made while the watch retries return
  // false without waiting.
  changed_.wait_for(hold, std::chrono::microseconds(static_cast<long long>(timeoutMicros)),
                    [&] { return ready_ || gaveUp_; });
  return ready_;
}

std::vector<SinkNode> PipewireWatch::sinks() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<SinkNode> list;
  // Each node's empty bus and form factor are filled from the device whose id matches the node's
  // device id; a node with no matching device keeps its own facts.
  for (const Node& n : nodes_) {
    SinkNode facts = n.facts;
    for (const Device& d : devices_) {
      if (d.id != n.device) continue;
      if (facts.bus.empty()) facts.bus = d.bus;
      if (facts.formFactor.empty()) facts.formFactor = d.formFactor;
    }
    list.push_back(facts);
  }
  return list;
}

bool PipewireWatch::sink(const std::string& name, SinkNode& out) const {
  // A linear search over a fresh copy; when names repeat, the first node in order of first sight
  // wins.
  for (const SinkNode& s : sinks()) {
    if (s.name != name) continue;
    out = s;
    return true;
  }
  return false;
}

std::string PipewireWatch::defaultSink() const {
  std::lock_guard<std::mutex> hold(lock_);
  return default_;
}

void PipewireWatch::putNode(const Node& node) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&](const Node& n) { return n.id == node.id; });
  // A node is updated in place, so the list keeps the order in which nodes were first seen.
  if (found != nodes_.end()) {
    *found = node;
  } else {
    nodes_.push_back(node);
  }
}

void PipewireWatch::putDevice(const Device& device) {
  std::lock_guard<std::mutex> hold(lock_);
  // A replaced device moves to the end of the list.
  std::erase_if(devices_, [&](const Device& d) { return d.id == device.id; });
  devices_.push_back(device);
}

void PipewireWatch::forget(unsigned id) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase_if(nodes_, [&](const Node& n) { return n.id == id; });
  // The id is removed from both lists, since one global id is either a node or a device.
  std::erase_if(devices_, [&](const Device& d) { return d.id == id; });
}

void PipewireWatch::setDefault(const std::string& name) {
  std::lock_guard<std::mutex> hold(lock_);
  // Empty names are ignored.
  if (name.empty()) return;
  // Only a change from one known default to another counts. The first default seen after start
  // does not, A to B does, and B to B does not. default_ survives disconnects, so a reconnect that
  // reports a different default counts too. The backend ends streams following the default when
  // this number moves.
  if (!default_.empty() && name != default_) generation_.fetch_add(1);
  default_ = name;
}

void PipewireWatch::connected() {
  std::lock_guard<std::mutex> hold(lock_);
  ready_ = true;
  // Clearing gaveUp_ lets ready() wait again after a reconnect.
  gaveUp_ = false;
  changed_.notify_all();
}

void PipewireWatch::disconnected() {
  std::lock_guard<std::mutex> hold(lock_);
  ready_ = false;
  gaveUp_ = true;
  // The sink and device lists are emptied, but the default name is kept for the next session's
  // comparison.
  nodes_.clear();
  devices_.clear();
  changed_.notify_all();
}

}  // namespace solvane
