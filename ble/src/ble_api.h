#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "event_channel.h"
#include "events.h"

// The library's flat interface: the JNI adapters (and the C++ tests) call only these. Any thread;
// none blocks on the radio except probe. Ids the library does not know are ignored.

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
