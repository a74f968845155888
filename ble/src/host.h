#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bus_calls.h"
#include "events.h"
#include "notify_channel.h"
#include "report_gate.h"

namespace solvane::ble {

// A GATT host: publishes the service through BlueZ's GATT manager, advertises it with the JVM's
// service data, and tracks the clients subscribed to TX (each through its own notification socket).
// Client device ids are BlueZ's device object paths. Created on a JVM thread; start, notify and stop
// run on the loop thread.
class Host : public std::enable_shared_from_this<Host> {
 public:
  Host(std::int64_t id, Bytes serviceData);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  std::int64_t id() const { return id_; }
  // Closed by hostStop: nothing is reported after that.
  ReportGate& gate() { return gate_; }

  // Any thread.
  bool ready() const { return ready_; }  // TX is published
  bool subscribed(const std::string& client) const;

  // Loop thread.
  void start();
  void notify(const std::string& client, Bytes data);  // reports one kind 14, whatever happens
  void stop();                                          // unregisters everything, reports nothing

  // Loop thread: the exported objects' handlers (internal to the vtables).
  bool fromBluez(sd_bus_message* call) const;
  void written(const std::string& client, std::int64_t offset, Bytes value);
  void subscribe(const std::string& client, int fd);
  void released();
  const std::string& servicePath() const { return servicePath_; }
  const Bytes& serviceData() const { return serviceData_; }
  bool advertisesServiceData() const { return withServiceData_; }

 private:
  void onBluezOwner(sd_bus_message* reply);
  void onAdapter(const std::string& adapterPath);
  bool exportObjects(sd_bus* bus);
  void onRegistered(sd_bus_message* reply);
  void advertise();
  void onAdvertising(sd_bus_message* reply);
  void unsubscribed(const std::string& client, std::uint64_t serial);
  void fail(const std::string& reason);
  // Calls `member` on the adapter; the reply goes to `handler` while this host lives.
  int callAdapter(const char* interface, const char* member, const std::string& objectPath,
                  void (Host::*handler)(sd_bus_message*));

  const std::int64_t id_;
  const Bytes serviceData_;
  ReportGate gate_;
  std::atomic<bool> ready_{false};
  mutable std::mutex clientsLock_;
  std::set<std::string> clients_;  // subscribed to TX

  // Loop thread only.
  bool stopped_ = false;
  bool withServiceData_ = true;
  bool applicationRequested_ = false;
  bool advertisementRequested_ = false;
  std::string bluezOwner_;
  std::string adapterPath_;
  std::string appPath_, servicePath_, rxPath_, txPath_, advertisementPath_;
  Slot objectManager_, service_, rx_, tx_, advertisement_;
  struct Subscriber {
    std::unique_ptr<NotifyChannel> channel;
    std::uint64_t serial;  // tells a replaced socket's late hang-up from the current one's
  };
  std::map<std::string, Subscriber> channels_;  // by client
  std::uint64_t channelSerial_ = 0;
};

}  // namespace solvane::ble
