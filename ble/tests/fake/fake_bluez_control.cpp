/*
 * Sends control method calls to the fake BlueZ over the system bus and returns each call's single
 * string reply. The constructor opens the connection and the destructor flushes and closes it.
 * Each call builds a message whose body is one array of strings, waits for the answer and reads
 * one string from it. Every failure is thrown as std::runtime_error.
 */
#include "fake_bluez_control.h"

#include <stdexcept>

namespace {

void check(int r, const char* what) {
  if (r < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(r));
}

}  // namespace

FakeBluez::FakeBluez() { check(sd_bus_open_system(&bus_), "connecting to the fake's bus"); }

FakeBluez::~FakeBluez() { sd_bus_flush_close_unref(bus_); }

std::string FakeBluez::call(const std::string& method, const std::vector<std::string>& args) {
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  check(sd_bus_message_new_method_call(bus_, &message, "org.bluez", "/", "com.dorovivar.solvane.FakeBluez",
                                       method.c_str()),
        "making a control call");
  // Each step runs only while r is non-negative, so the first failure skips the rest and is
  // reported once below; the message is unreferenced either way.
  int r = sd_bus_message_open_container(message, 'a', "s");
  for (const auto& arg : args)
    if (r >= 0) r = sd_bus_message_append_basic(message, 's', arg.c_str());
  if (r >= 0) r = sd_bus_message_close_container(message);
  // The timeout is in microseconds, so the call waits up to 30 seconds.
  if (r >= 0) r = sd_bus_call(bus_, message, 30'000'000, &error, &reply);
  sd_bus_message_unref(message);
  std::string result;
  if (r >= 0) {
    const char* text = nullptr;
    r = sd_bus_message_read(reply, "s", &text);
    if (r >= 0) result = text;
  }
  sd_bus_message_unref(reply);
  // A failure before the call was sent leaves the D-Bus error unset, so the text becomes the
  // method, "error" and the negative code.
  if (r < 0) {
    std::string why = method + ": " + (error.name != nullptr ? error.name : "error") + " " +
                      (error.message != nullptr ? error.message : std::to_string(r));
    sd_bus_error_free(&error);
    throw std::runtime_error(why);
  }
  sd_bus_error_free(&error);
  return result;
}
