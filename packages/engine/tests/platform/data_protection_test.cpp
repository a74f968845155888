// Data protection with the key in a file: sealing, damage, other users, and the key file itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "jni/platform_api.h"
#include "platform/data_protector.h"
#include "platform/key_file.h"
#include "private_bus.h"

namespace solvane::testing {
namespace {

std::unique_ptr<DataProtector> protectorIn(const std::string& folder) {
  std::vector<std::unique_ptr<KeyPlace>> places;
  places.push_back(std::make_unique<KeyFile>(folder));
  return std::make_unique<DataProtector>(std::move(places));
}

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DataProtection, RoundTripAndEveryDamageGivesNothing) {
  ScratchFolder home;
  auto user = protectorIn(home.path() + "/user");
  auto other = protectorIn(home.path() + "/other");
  const std::vector<uint8_t> secret = bytes("the stream key: 0123456789abcdef");
  std::vector<uint8_t> blob;
  ASSERT_TRUE(user->seal(secret, blob));
  EXPECT_EQ(blob.size(), secret.size() + DataProtector::kOverhead);
  std::vector<uint8_t> opened;
  ASSERT_TRUE(user->open(blob, opened));
  EXPECT_EQ(opened, secret);
  // The same data sealed twice differs (a fresh nonce), and both open.
  std::vector<uint8_t> again;
  ASSERT_TRUE(user->seal(secret, again));
  EXPECT_NE(again, blob);
  ASSERT_TRUE(user->open(again, opened));
  EXPECT_EQ(opened, secret);

  // One flipped byte anywhere: in the nonce, the ciphertext, the tag.
  for (size_t at : {size_t{0}, size_t{23}, size_t{24}, blob.size() / 2, blob.size() - 1}) {
    std::vector<uint8_t> damaged = blob;
    damaged[at] ^= 0x01;
    opened = {1, 2, 3};
    EXPECT_FALSE(user->open(damaged, opened)) << "byte " << at;
    EXPECT_TRUE(opened.empty()) << "byte " << at;
  }
  // Cut short, down to nothing.
  for (size_t keep : {blob.size() - 1, DataProtector::kOverhead, DataProtector::kOverhead - 1, size_t{0}}) {
    const std::vector<uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(keep));
    EXPECT_FALSE(user->open(cut, opened)) << keep << " bytes";
  }
  // Sealed under another user's key.
  EXPECT_FALSE(other->open(blob, opened));
  std::vector<uint8_t> theirs;
  ASSERT_TRUE(other->seal(secret, theirs));
  EXPECT_FALSE(user->open(theirs, opened));

  // Nothing at all seals and opens too.
  ASSERT_TRUE(user->seal({}, blob));
  EXPECT_EQ(blob.size(), DataProtector::kOverhead);
  ASSERT_TRUE(user->open(blob, opened));
  EXPECT_TRUE(opened.empty());
}

TEST(DataProtection, KeyFileIsTheUsersAloneAndOutlivesTheProcess) {
  ScratchFolder home;
  const std::string folder = home.path() + "/config/solvane";
  std::vector<uint8_t> blob;
  ASSERT_TRUE(protectorIn(folder)->seal(bytes("password"), blob));
  struct stat facts {};
  ASSERT_EQ(stat(folder.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((home.path() + "/config").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0700u);
  const std::string key = KeyFile(folder).path();
  ASSERT_EQ(stat(key.c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 07777, 0600u);
  EXPECT_EQ(facts.st_size, 32);
  // A new protector (a later run) finds the key and opens the blob.
  std::vector<uint8_t> opened;
  ASSERT_TRUE(protectorIn(folder)->open(blob, opened));
  EXPECT_EQ(opened, bytes("password"));
  // No temporary files are left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(DataProtection, ADamagedKeyFileIsNeitherUsedNorReplaced) {
  ScratchFolder home;
  const std::string key = KeyFile(home.path()).path();
  std::ofstream(key) << "short";
  std::vector<uint8_t> blob;
  EXPECT_FALSE(protectorIn(home.path())->seal(bytes("data"), blob));
  std::ifstream in(key);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "short");
}

// The process's own protector, as the exports use it, with no session bus: the key goes into a
// file under $XDG_CONFIG_HOME. Runs in a process of its own (CTest runs each test alone).
TEST(DataProtection, WithoutABusTheUsersKeyIsAFileInTheConfigFolder) {
  ScratchFolder home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").c_str(), 1);
  unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  const std::vector<uint8_t> secret = bytes("a secret that must not be logged");
  std::vector<uint8_t> blob;
  ASSERT_TRUE(solvane_data_protect(secret.data(), secret.size(), true, blob));
  std::vector<uint8_t> opened;
  ASSERT_TRUE(solvane_data_protect(blob.data(), blob.size(), false, opened));
  EXPECT_EQ(opened, secret);
  blob[30] ^= 0x80;
  EXPECT_FALSE(solvane_data_protect(blob.data(), blob.size(), false, opened));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  struct stat facts {};
  EXPECT_EQ(stat((home.path() + "/solvane/data-protection.key").c_str(), &facts), 0);
}

}  // namespace
}  // namespace solvane::testing
