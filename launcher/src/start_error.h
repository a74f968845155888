#pragma once

#include <exception>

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
  // The reason text, e.g. "its files are missing.".
  const char* what() const noexcept override;

 private:
  Reason reason_;
};

// Writes "Solvane couldn't start: <reason>", an empty line and the reinstall sentence to standard
// error and, when a desktop is there to show it, in a dialog.
void reportStartError(const StartError& error);

}  // namespace solvane::launcher
