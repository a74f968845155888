#include <windows.h>

#include "error_dialog.h"
#include "wide_text_windows.h"

namespace solvane::launcher {

// Without a desktop the box fails at once (Wine returns -1 there, Windows 0); the text has
// reached standard error already.
void showErrorDialog(const std::string& text) {
  MessageBoxW(nullptr, wide(text).c_str(), L"Solvane", MB_OK | MB_ICONERROR);
}

}  // namespace solvane::launcher
