#pragma once

#include <systemd/sd-bus.h>

#include <string>
#include <vector>

// Drives the tests' fake BlueZ through its control interface, on a connection of its own to the
// (private) system bus. One thread at a time.
class FakeBluez {
 public:
  FakeBluez();
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  // Calls the control method; throws std::runtime_error with the D-Bus error when it fails.
  std::string call(const std::string& method, const std::vector<std::string>& args = {});

 private:
  sd_bus* bus_ = nullptr;
};
