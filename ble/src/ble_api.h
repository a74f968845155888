#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "event_channel.h"
#include "events.h"

// The library's flat interface: the JNI adapters (and the C++ tests) call only these. Any thread;
// none blocks on the radio except probe. Ids the library does not know are ignored.
//
// On Linux the radio is BlueZ's default adapter (the lowest hciN): its Powered property is the radio
// state, its Roles and managers what it can do. A host registers a GATT application and an LE
// advertisement; each client subscribes through AcquireNotify, which hands over a socket of its own,
// so notifying one client writes to that socket, and the socket closing means the client left.
// A client device id is BlueZ's device object path. A scan is BlueZ discovery (LE, every
// advertisement), an advertisement being the device properties it publishes; a link connects the
// device and subscribes with StartNotify; the maximum PDU size is the characteristics' ATT MTU.
// Codes in reasons: a BlueZ error reply becomes the Bluetooth error value of the other platform's
// API, a local failure the negative errno.

// First call only: installs the listener and starts watching the radio. False when already done.
bool solvane_ble_init(std::unique_ptr<solvane::ble::Listener> listener);
// 0 no Bluetooth LE, 1 client only, 3 client and host. Waits for BlueZ's answer.
int solvane_ble_probe();

void solvane_ble_host_start(std::int64_t id, solvane::ble::Bytes serviceData);
bool solvane_ble_host_notify(std::int64_t id, const std::string& client, solvane::ble::Bytes data);
void solvane_ble_host_stop(std::int64_t id);

void solvane_ble_scan_start(std::int64_t id);
void solvane_ble_scan_stop(std::int64_t id);

// `address`: bits 0-47 the device address, bit 56 set for a random address.
void solvane_ble_connect(std::int64_t id, std::int64_t address);
bool solvane_ble_write(std::int64_t id, solvane::ble::Bytes data);
void solvane_ble_disconnect(std::int64_t id);

// Stops every host, scan and link without reports, stops the event loop and forgets the listener;
// the next init starts afresh. Not concurrently with other calls.
void solvane_ble_shutdown();
