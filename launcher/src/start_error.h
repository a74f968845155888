#pragma once

#include <exception>
#include <string>

namespace solvane::launcher {

// Why the program could not hand over to the application; each has one user-facing text.
enum class Reason {
  FolderNameTooLong,
  FolderUnopenable,
  FilesMissing,
  RuntimeMissing,
  RuntimeDamaged,
  RuntimeDidNotStart,
  FilesDamaged,
};

// Thrown by a start-up step; the program reports it and exits with 1.
class StartError : public std::exception {
 public:
  explicit StartError(Reason reason) : reason_(reason) {}
  Reason reason() const { return reason_; }
  // The reason text, e.g. "its files are missing.".
  const char* what() const noexcept override;

 private:
  Reason reason_;
};

// "Solvane couldn't start: <reason>", an empty line and the reinstall sentence.
std::string failureMessage(const StartError& error);

// Writes the message to standard error and, when a desktop is there to show it, in a dialog.
void reportStartError(const StartError& error);

}  // namespace solvane::launcher
