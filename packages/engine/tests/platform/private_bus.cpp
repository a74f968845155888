/*
 * Test scaffolding: a temporary folder made with mkdtemp and deleted recursively, a child process
 * started with posix_spawn whose environment is the test's with overrides and whose standard input
 * is fed through a pipe, and a private dbus-daemon run as such a child. PrivateBus builds its
 * scratch folder first (it is the first member), writes the daemon's config there, starts the
 * daemon and polls connect() until it answers. Members are destroyed in reverse order, so the
 * daemon is stopped before its folder is removed.
 */
#include "private_bus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// The process environment, copied as the base of every child's environment.
extern char** environ;

namespace solvane::testing {

ScratchFolder::ScratchFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/solvane-platformXXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's path.
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& arguments, const std::string& log,
             const std::vector<std::string>& environment, const std::string& input) {
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  for (const std::string& v : environment) {
    // The name keeps its '=' so that overriding "PATH=..." drops "PATH=..." but not "PATHEXT=...".
    const std::string name = v.substr(0, v.find('=') + 1);
    std::erase_if(variables, [&](const std::string& old) { return old.starts_with(name); });
    variables.push_back(v);
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // envp points into variables, which must stay alive until posix_spawn has returned.
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  int pipe[2];
  // O_CLOEXEC keeps the write end out of the child; otherwise the child would never see end of
  // file on its input.
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Runs after the open, so standard error joins standard output in the log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn does not search PATH, so arguments[0] must be a full path.
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe[0]);
  if (spawned != 0) pid_ = -1;
  EXPECT_EQ(spawned, 0) << arguments[0];
  if (spawned == 0 && !input.empty()) {
    // A write larger than the pipe's buffer blocks until the child reads.
    EXPECT_EQ(write(pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  // Closing the write end gives the child end of file.
  close(pipe[1]);
}

Child::~Child() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Reaping the child leaves no zombie behind.
  waitpid(pid_, &status, 0);
}

PrivateBus::PrivateBus() {
  const std::string socket = scratch_.path() + "/bus";
  address_ = "unix:path=" + socket;
  const std::string config = scratch_.path() + "/bus.conf";
  // The bus listens only on the scratch socket, and the policy allows every send and every name.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>" << address_ << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config},
      scratch_.path() + "/bus.log");
  // Polls every 20 ms for up to 10 s; each probe connection is closed at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (sd_bus* bus = connect()) {
      sd_bus_flush_close_unref(bus);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the private bus did not come up";
}

sd_bus* PrivateBus::connect() const {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  // Being a bus client makes sd_bus_start do the Hello handshake, which fails until the daemon is
  // listening.
  if (sd_bus_set_address(bus, address_.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

bool PrivateBus::waitForName(const std::string& name, double seconds) const {
  sd_bus* bus = connect();
  if (bus == nullptr) return false;
  bool owned = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!owned && std::chrono::steady_clock::now() < end) {
    sd_bus_message* reply = nullptr;
    int has = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0 &&
        sd_bus_message_read(reply, "b", &has) >= 0) {
      owned = has != 0;
    }
    // The reply is released on every round, including rounds where the call failed.
    sd_bus_message_unref(reply);
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sd_bus_flush_close_unref(bus);
  return owned;
}

}  // namespace solvane::testing
