// Data protection for the current user: data sealed with libsodium's XChaCha20-Poly1305 under a
// per-user key kept in the Secret Service when one runs, else in a key file only the user can
// read. A blob that fails authentication (damaged, cut short, or sealed under another user's
// key) does not open.
#include <sodium.h>

#include "platform/data_protection.h"
#include "platform/data_protector.h"
#include "platform/key_file.h"
#include "platform/secret_service_key.h"

namespace solvane {

namespace {

// These bytes are bound into every seal and every open as associated data. A blob sealed with
// different associated data fails authentication.
constexpr unsigned char kAssociated[] = {'S', 'o', 'l', 'v', 'a', 'n', 'e'};
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// These asserts tie the header's 24 + 16 overhead and the 32-byte key to libsodium's own sizes.
static_assert(DataProtector::kOverhead == kNonceBytes + kTagBytes);
static_assert(sizeof(DataKey::bytes) == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

bool sodiumReady() {
  // sodium_init runs once, in a thread-safe static initializer. If it fails, every later seal and
  // open returns false.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

DataProtector& userProtector() {
  // The places are tried in this order: the Secret Service first, then the key file. They are
  // built on first use and kept for the process.
  static DataProtector protector = [] {
    std::vector<std::unique_ptr<KeyPlace>> places;
    places.push_back(std::make_unique<SecretServiceKey>());
    places.push_back(std::make_unique<KeyFile>(KeyFile::userFolder()));
    return DataProtector(std::move(places));
  }();
  return protector;
}

}  // namespace

// Every copy of a key, including those held in vectors, is zeroed when it is destroyed.
DataKey::~DataKey() { sodium_memzero(bytes.data(), bytes.size()); }

void wipeSecret(std::span<uint8_t> bytes) { sodium_memzero(bytes.data(), bytes.size()); }

DataProtector::DataProtector(std::vector<std::unique_ptr<KeyPlace>> places) : places_(std::move(places)) {}

// Keys are appended place by place, in order, so keys.front() is the first key of the first place
// that holds one.
std::vector<DataKey> DataProtector::allKeys() {
  std::vector<DataKey> keys;
  for (const auto& place : places_) place->keys(keys);
  return keys;
}

bool DataProtector::seal(std::span<const uint8_t> data, std::vector<uint8_t>& blob) {
  if (!sodiumReady()) return false;
  // The lock spans the lookup and the key creation, so two threads of this process cannot each
  // make and keep a different new key.
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<DataKey> keys = allKeys();
  if (keys.empty()) {
    DataKey fresh;
    crypto_aead_xchacha20poly1305_ietf_keygen(fresh.bytes.data());
    for (const auto& place : places_) {
      if (place->keep(fresh)) {
        keys.push_back(fresh);
        break;
      }
    }
    // Another process may have kept its own key first.
    if (keys.empty()) keys = allKeys();
    if (keys.empty()) return false;
  }
  // For 10 bytes of data the blob is 50 bytes: a 24-byte random nonce, 10 bytes of ciphertext,
  // then the 16-byte tag. Encryption reads the nonce from the blob's start and writes the rest
  // after it.
  blob.resize(kOverhead + data.size());
  randombytes_buf(blob.data(), kNonceBytes);
  crypto_aead_xchacha20poly1305_ietf_encrypt(blob.data() + kNonceBytes, nullptr, data.data(), data.size(),
                                             kAssociated, sizeof kAssociated, nullptr, blob.data(),
                                             keys.front().bytes.data());
  return true;
}

bool DataProtector::open(std::span<const uint8_t> blob, std::vector<uint8_t>& data) {
  // A blob shorter than 40 bytes cannot hold both a nonce and a tag.
  if (!sodiumReady() || blob.size() < kOverhead) return false;
  std::vector<DataKey> keys;
  {
    // The lock covers only the key lookup; decryption runs outside it.
    std::lock_guard<std::mutex> hold(lock_);
    keys = allKeys();
  }
  data.resize(blob.size() - kOverhead);
  for (const DataKey& key : keys) {
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(data.data(), nullptr, nullptr, blob.data() + kNonceBytes,
                                                   blob.size() - kNonceBytes, kAssociated, sizeof kAssociated,
                                                   blob.data(), key.bytes.data()) == 0) {
      return true;
    }
  }
  // On failure data is emptied, so no partial plaintext is left for the caller.
  data.clear();
  return false;
}

bool protectData(std::span<const uint8_t> data, std::vector<uint8_t>& blob) {
  return userProtector().seal(data, blob);
}

bool unprotectData(std::span<const uint8_t> blob, std::vector<uint8_t>& data) {
  return userProtector().open(blob, data);
}

}  // namespace solvane
