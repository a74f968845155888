#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace solvane {

// A 256-bit data key, wiped from memory when it goes.
struct DataKey {
  std::array<uint8_t, 32> bytes{};
  DataKey() = default;
  DataKey(const DataKey& other) = default;
  DataKey& operator=(const DataKey& other) = default;
  ~DataKey();
};

// A place where the user's data key is kept.
class KeyPlace {
 public:
  virtual ~KeyPlace() = default;
  // Appends every key kept here (normally one; a place written by two processes at once may
  // hold two). Nothing when the place cannot be reached.
  virtual void keys(std::vector<DataKey>& out) = 0;
  // Keeps a new key here unless another is already kept; false when this place cannot take it
  // (or another key appeared first).
  virtual bool keep(const DataKey& key) = 0;
};

// Seals data with XChaCha20-Poly1305 under the user's key, "Solvane" as associated data. The
// blob is the 24-byte nonce followed by the ciphertext and its 16-byte tag. The key is the
// first one found in the places, in order; when there is none, a new one is kept in the first
// place that takes it. A blob opens under any key found in any place, so that a key made while
// a place was out of reach still opens what it sealed. Any thread.
class DataProtector {
 public:
  explicit DataProtector(std::vector<std::unique_ptr<KeyPlace>> places);

  bool seal(std::span<const uint8_t> data, std::vector<uint8_t>& blob);
  bool open(std::span<const uint8_t> blob, std::vector<uint8_t>& data);

  static constexpr size_t kOverhead = 24 + 16;

 private:
  std::vector<DataKey> allKeys();
  std::mutex lock_;
  const std::vector<std::unique_ptr<KeyPlace>> places_;
};

}  // namespace solvane
