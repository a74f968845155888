#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;

namespace solvane::testing {

// A folder of the test's own under $TMPDIR, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A program the test started: its environment is the test's plus `environment` ("NAME=value"),
// `input` is written to its standard input, its output goes to the file `log` (so that nothing
// of it mixes with what a test captures of its own), and it is ended (SIGTERM, then waited for)
// with the object.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::string& log,
        const std::vector<std::string>& environment = {}, const std::string& input = "");
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A D-Bus daemon of the test's own, listening in a scratch folder, with no services that it
// would start on demand: only what the test starts on it is there.
class PrivateBus {
 public:
  PrivateBus();
  // "unix:path=...", for DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  const std::string& folder() const { return scratch_.path(); }
  // A new client connection, or null.
  sd_bus* connect() const;
  // Waits until a client owns the name; false after `seconds`.
  bool waitForName(const std::string& name, double seconds) const;

 private:
  ScratchFolder scratch_;
  std::string address_;
  std::unique_ptr<Child> daemon_;
};

}  // namespace solvane::testing
