// Data protection with the key in the Secret Service: gnome-keyring-daemon on a private bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "jni/platform_api.h"
#include "platform/data_protector.h"
#include "platform/key_file.h"
#include "platform/secret_service_key.h"
#include "private_bus.h"

namespace solvane::testing {
namespace {

// Runs in a process of its own (CTest runs each test alone): the session bus is chosen once.
TEST(SecretService, TheUsersKeyLivesInTheKeyringWhenOneRuns) {
  PrivateBus bus;
  const std::string home = bus.folder() + "/home";
  for (const char* sub : {"", "/data", "/run", "/config"}) std::filesystem::create_directories(home + sub);
  // The keyring daemon keeps its files in the scratch folder; its login keyring is made and
  // unlocked with the password on its standard input.
  Child keyring({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                bus.folder() + "/keyring.log",
                {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                 "XDG_RUNTIME_DIR=" + home + "/run"},
                "test password");
  ASSERT_TRUE(bus.waitForName("org.freedesktop.secrets", 10));
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);

  ::testing::internal::CaptureStderr();
  const std::vector<uint8_t> secret = {'k', 'e', 'y', 0, 1, 2, 255};
  std::vector<uint8_t> blob;
  ASSERT_TRUE(solvane_data_protect(secret.data(), secret.size(), true, blob));
  std::vector<uint8_t> opened;
  ASSERT_TRUE(solvane_data_protect(blob.data(), blob.size(), false, opened));
  EXPECT_EQ(opened, secret);
  // A second seal uses the same key: still one item in the keyring.
  ASSERT_TRUE(solvane_data_protect(secret.data(), secret.size(), true, blob));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  std::vector<DataKey> keys;
  SecretServiceKey().keys(keys);
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(KeyFile(home + "/config/solvane").path()));
  // A key of another place (another user's file) does not open it.
  std::vector<std::unique_ptr<KeyPlace>> elsewhere;
  elsewhere.push_back(std::make_unique<KeyFile>(home + "/other"));
  DataProtector other(std::move(elsewhere));
  std::vector<uint8_t> ignored;
  ASSERT_TRUE(other.seal(secret, ignored));
  EXPECT_FALSE(other.open(blob, opened));
}

}  // namespace
}  // namespace solvane::testing
