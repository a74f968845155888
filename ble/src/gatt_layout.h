#pragma once

// The GATT service that hosts publish and clients look for: fixed protocol identifiers.
namespace solvane::ble {

inline constexpr const char* kServiceUuid = "3c9b2d40-0d1c-4f6b-9b52-6a1f0c7e5d10";
// The host receives on RX: write without response only, no security.
inline constexpr const char* kRxUuid = "3c9b2d41-0d1c-4f6b-9b52-6a1f0c7e5d10";
// The host sends on TX: notify only, no security.
inline constexpr const char* kTxUuid = "3c9b2d42-0d1c-4f6b-9b52-6a1f0c7e5d10";

}  // namespace solvane::ble
