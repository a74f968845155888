#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "error_dialog.h"

extern char** environ;

namespace solvane::launcher {

namespace {

bool displayAvailable() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

// zenity stands in for the Windows message box. It gets an argument vector, never a shell
// line, and --no-markup, so no character of the text is ever interpreted.
void showErrorDialog(const std::string& text) {
  if (!displayAvailable()) return;
  std::string program = "zenity";
  std::string kind = "--error";
  std::string title = "--title=Solvane";
  std::string plain = "--no-markup";
  std::string body = "--text=" + text;
  char* argv[] = {program.data(), kind.data(), title.data(), plain.data(), body.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
  // Like a modal message box: the program ends once the user has read the message.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace solvane::launcher
