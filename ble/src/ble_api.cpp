/*
 * Implements the flat interface by building host, scan and link objects on the calling thread,
 * recording them in per-kind registries keyed by the caller's id, and posting their start, notify,
 * write and stop work to the single bus loop. Registry put hands back whatever was replaced under
 * the same id, and take removes one. A removed host or scan has its gate closed on the calling
 * thread, and its stop runs later on the loop thread. The radio watch exists only on the loop
 * thread: init creates it and shutdown tears it down before the loop ends and the listener is
 * dropped.
 */
#include "ble_api.h"

#include "bus_loop.h"
#include "host.h"
#include "library.h"
#include "link.h"
#include "radio.h"
#include "scan.h"

using solvane::ble::BusLoop;
using solvane::ble::Bytes;
using solvane::ble::Host;
using solvane::ble::Link;
using solvane::ble::RadioWatch;
using solvane::ble::Scan;

namespace solvane::ble {

// Never destroyed at exit: the loop thread may still reach them while static objects go away.
Registry<Host>& hosts() {
  // Function-local static initialization is thread-safe, so first callers on any threads share one
  // table.
  static auto* table = new Registry<Host>;
  return *table;
}

Registry<Scan>& scans() {
  static auto* table = new Registry<Scan>;
  return *table;
}

Registry<Link>& links() {
  static auto* table = new Registry<Link>;
  return *table;
}

}  // namespace solvane::ble

namespace {

std::shared_ptr<RadioWatch>& radio() {  // loop thread only
  static auto* watch = new std::shared_ptr<RadioWatch>;
  return *watch;
}

// Stops a host that left the table (stopped or replaced): no report gets out after this returns.
void stopHost(std::shared_ptr<Host> host) {
  if (!host) return;
  host->gate().close();
  BusLoop::get().post([host] { host->stop(); });
}

void stopScan(std::shared_ptr<Scan> scan) {
  if (!scan) return;
  scan->gate().close();
  BusLoop::get().post([scan] { scan->stop(); });
}

}  // namespace

bool solvane_ble_init(std::unique_ptr<solvane::ble::Listener> listener) {
  // A second init fails here without posting a second radio watch.
  if (!solvane::ble::installListener(std::move(listener))) return false;
  // Posted rather than run, so init returns before the watch starts.
  BusLoop::get().post([] {
    radio() = std::make_shared<RadioWatch>();
    radio()->start();
  });
  return true;
}

int solvane_ble_probe() {
  // The caller blocks until probeRadio returns on the loop thread. When called on the loop thread,
  // it runs inline.
  return BusLoop::get().run([] { return solvane::ble::probeRadio(); });
}

void solvane_ble_host_start(std::int64_t id, Bytes serviceData) {
  auto host = std::make_shared<Host>(id, std::move(serviceData));
  // A host replaced under its id is stopped: nothing else could ever stop it.
  stopHost(solvane::ble::hosts().put(id, host));
  // Registered before its start is posted, so a notify or stop under the same id right afterwards
  // finds it. A replaced host's stop was posted first, so it runs before this start.
  BusLoop::get().post([host] { host->start(); });
}

bool solvane_ble_host_notify(std::int64_t id, const std::string& client, Bytes data) {
  auto host = solvane::ble::hosts().find(id);
  // These checks run on the calling thread, and true means only that the notify was queued.
  if (!host || !host->ready() || !host->subscribed(client)) return false;
  BusLoop::get().post([host, client, data = std::move(data)]() mutable { host->notify(client, std::move(data)); });
  return true;
}

void solvane_ble_host_stop(std::int64_t id) { stopHost(solvane::ble::hosts().take(id)); }

void solvane_ble_scan_start(std::int64_t id) {
  auto scan = std::make_shared<Scan>(id);
  stopScan(solvane::ble::scans().put(id, scan));
  BusLoop::get().post([scan] { scan->start(); });
}

void solvane_ble_scan_stop(std::int64_t id) { stopScan(solvane::ble::scans().take(id)); }

void solvane_ble_connect(std::int64_t id, std::int64_t address) {
  // Example: address 0x0100AABBCCDDEEFF keeps 0xAABBCCDDEEFF under the 56-bit mask and has bit 56
  // set, so it is random.
  constexpr std::uint64_t kRandom = std::uint64_t{1} << 56;
  const auto bits = static_cast<std::uint64_t>(address);
  auto link = std::make_shared<Link>(id, bits & 0xFFFFFFFFFFFFFF, (bits & kRandom) != 0);
  // The JVM reuses the id for a new link: the old one goes without a report.
  if (auto replaced = solvane::ble::links().put(id, link)) replaced->closeSilently();
  BusLoop::get().post([link] { link->start(); });
}

bool solvane_ble_write(std::int64_t id, Bytes data) {
  auto link = solvane::ble::links().find(id);
  if (!link || !link->writable()) return false;
  BusLoop::get().post([link, data = std::move(data)]() mutable { link->write(std::move(data)); });
  return true;
}

void solvane_ble_disconnect(std::int64_t id) {
  // Unlike stopping a host or scan, this leaves the link in its registry and calls close on the
  // calling thread.
  if (auto link = solvane::ble::links().find(id)) link->close("Stopped");
}

void solvane_ble_shutdown() {
  // Emptying the registries first means later calls with these ids find nothing.
  for (auto& host : solvane::ble::hosts().takeAll()) stopHost(host);
  for (auto& scan : solvane::ble::scans().takeAll()) stopScan(scan);
  for (auto& link : solvane::ble::links().takeAll()) link->closeSilently();
  // Posted before BusLoop::shutdown, which still runs earlier posted work, so the watch stops on
  // its own thread.
  BusLoop::get().post([] {
    if (radio()) radio()->stop();
    radio().reset();
  });
  BusLoop::shutdown();
  solvane::ble::removeListener();
}
