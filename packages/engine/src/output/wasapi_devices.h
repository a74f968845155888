#pragma once

#include <mmdeviceapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "output/system_backend.h"

// The process-wide device side of the WASAPI backend: stable device numbers for endpoints, the
// watcher of the default playback device, and the device list.
namespace solvane::wasapi {

// The device number of an endpoint id: its place in the process-wide table + 1, appended when
// new. Numbers are never reused, so an unplugged endpoint gets its number back when it returns.
int numberFor(const std::wstring& id);
// The endpoint id of device n >= 1; empty when n is beyond the table.
std::wstring idOfNumber(int number);
// The endpoint id of a device; empty when it cannot be read.
std::wstring idOf(IMMDevice* device);
// A property as a wide string; empty unless the property holds one.
std::wstring stringProperty(IPropertyStore* store, const PROPERTYKEY& key);

// Changes of the default console playback device so far. A stream that follows the default
// notes it at open and ends when it moves.
extern std::atomic<int> defaultGeneration;
// The change listener registered by watchDefault() (its reference counting is a no-op).
IMMNotificationClient& defaultWatcher();
// Starts the watcher once per process, on a thread of its own.
void watchDefault();

// The active playback endpoints, the default one first.
std::vector<OutputDevice> outputs();

}  // namespace solvane::wasapi
