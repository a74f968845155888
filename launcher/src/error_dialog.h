#pragma once

#include <string>

namespace solvane::launcher {

// Shows the text in an error dialog titled "Solvane" and returns when the user closes it.
// Does nothing when no desktop session is reachable or no dialog program is installed.
void showErrorDialog(const std::string& text);

}  // namespace solvane::launcher
