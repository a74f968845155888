#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "bus_calls.h"
#include "bus_values.h"
#include "events.h"
#include "report_gate.h"

namespace solvane::ble {

// A client's link to one host: connect through BlueZ, find the service, subscribe to TX, then
// notifications in and writes out until it is closed, which is reported exactly once (kind 34).
// Created on a JVM thread; start, write and the handlers run on the loop thread.
class Link : public std::enable_shared_from_this<Link> {
 public:
  // `address`: bits 0-47 the device address; `random`: a random rather than public address.
  Link(std::int64_t id, std::uint64_t address, bool random) : id_(id), address_(address), random_(random) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  std::int64_t id() const { return id_; }
  // Any thread: RX is known and the link is open.
  bool writable() const { return writable_ && !gate_.closed(); }

  // Any thread. Closes the link once: reports `reason` as its last event, leaves the table of
  // links and lets the device go. Later closes do nothing.
  void close(const std::string& reason);
  // Any thread. The same without a report (the link was replaced under its id).
  void closeSilently();

  // Loop thread.
  void start();
  void write(Bytes data);  // reports kind 33 when done, unless closed by then

 private:
  enum class Stage { Finding, Connecting, Resolving, Discovering, Subscribing, Open };

  void finish(const std::string* reason);
  bool abandoned() const { return stopped_ || gate_.closed(); }
  void onObjects(int error, const Objects& objects);
  void onConnected(sd_bus_message* reply);
  void onResolved(sd_bus_message* reply);
  void onDeviceChanged(sd_bus_message* signal);
  void onDeviceRemoved(sd_bus_message* signal);
  void onCharacteristicChanged(sd_bus_message* signal);
  void discover();
  void onServices(int error, const Objects& objects);
  void onSubscribed(sd_bus_message* reply);
  void teardown();
  // A method call on this link's device objects whose reply reaches `handler` while the link lives.
  int call(const std::string& path, const char* interface, const char* member, const Arguments& arguments,
           void (Link::*handler)(sd_bus_message*));

  const std::int64_t id_;
  const std::uint64_t address_;
  const bool random_;
  ReportGate gate_;
  std::atomic<bool> writable_{false};

  // Loop thread only.
  bool stopped_ = false;
  bool connectRequested_ = false;
  Stage stage_ = Stage::Finding;
  std::int64_t mtu_ = 0;
  std::string devicePath_, rxPath_, txPath_;
  Slot deviceChanged_, deviceRemoved_, characteristicChanged_;
};

}  // namespace solvane::ble
