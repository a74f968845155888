// Data protection for the current user with the system's own (DPAPI): the blob opens only for
// the same Windows user, and a damaged one does not open. Neither call may show a prompt.
#include <windows.h>
#include <dpapi.h>

#include "platform/data_protection.h"

namespace solvane {

namespace {

// The system's output buffer is copied out and freed; what it held is wiped first, since one of
// the two directions holds the plaintext.
bool takeOutput(BOOL done, DATA_BLOB& result, std::vector<uint8_t>& out) {
  if (!done) return false;
  out.assign(result.pbData, result.pbData + result.cbData);
  SecureZeroMemory(result.pbData, result.cbData);
  LocalFree(result.pbData);
  return true;
}

DATA_BLOB blobOf(std::span<const uint8_t> data) {
  return DATA_BLOB{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
}

}  // namespace

bool protectData(std::span<const uint8_t> data, std::vector<uint8_t>& blob) {
  if (data.size() > MAXDWORD) return false;
  DATA_BLOB in = blobOf(data);
  DATA_BLOB result{};
  return takeOutput(CryptProtectData(&in, L"Solvane", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &result),
                    result, blob);
}

bool unprotectData(std::span<const uint8_t> blob, std::vector<uint8_t>& data) {
  if (blob.size() > MAXDWORD) return false;
  DATA_BLOB in = blobOf(blob);
  DATA_BLOB result{};
  return takeOutput(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &result),
                    result, data);
}

void wipeSecret(std::span<uint8_t> bytes) { SecureZeroMemory(bytes.data(), bytes.size()); }

}  // namespace solvane
