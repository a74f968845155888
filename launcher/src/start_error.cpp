/*
 * Reports why start-up failed. what() gives each Reason a fixed sentence, and failureMessage puts
 * it between the lead-in and the reinstall advice. reportStartError then writes that text to
 * standard error, flushes it, and hands the same text to showErrorDialog.
 */
#include "start_error.h"

#include <cstdio>
#include <string>

#include "error_dialog.h"

namespace solvane::launcher {

const char* StartError::what() const noexcept {
  switch (reason_) {
    case Reason::FolderNameTooLong: return "its folder has too long a name.";
    case Reason::FolderUnopenable: return "its folder couldn't be opened.";
    case Reason::FilesMissing: return "its files are missing.";
    case Reason::RuntimeMissing: return "its Java runtime is missing.";
    case Reason::RuntimeDamaged: return "its Java runtime is damaged.";
    case Reason::RuntimeDidNotStart: return "its Java runtime didn't start.";
    case Reason::FilesDamaged: return "its files are damaged.";
  }
  // Only a Reason value outside the listed enumerators reaches this line, because each listed one
  // returns above.
  return "";
}

namespace {

std::string failureMessage(const StartError& error) {
  return std::string("Solvane couldn't start: ") + error.what() +
         "\n\nReinstalling Solvane from " SOLVANE_DOWNLOAD_URL " should fix this.";
}

}  // namespace

void reportStartError(const StartError& error) {
  const std::string message = failureMessage(error);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  showErrorDialog(message);
}

}  // namespace solvane::launcher
