#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace solvane {

// Protection of secrets at rest for the current user: only the same user can open what was
// sealed, and any damage to a blob makes it unreadable. Neither function shows a prompt, and
// nothing of the data or the user's keys reaches a log line. Any thread. Each platform implements
// these in its own file.

// Seals `data` into `blob`; false on failure.
bool protectData(std::span<const uint8_t> data, std::vector<uint8_t>& blob);
// Opens a blob sealed by protectData into `data`; false when the blob is damaged, was sealed for
// another user, or the user's key cannot be reached.
bool unprotectData(std::span<const uint8_t> blob, std::vector<uint8_t>& data);
// Overwrites memory that held a secret, in a way the compiler does not leave out.
void wipeSecret(std::span<uint8_t> bytes);

}  // namespace solvane
