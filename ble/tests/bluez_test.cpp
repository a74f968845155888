/*
 * Unit tests of the BlueZ helpers: parsing and formatting address text, path containment, mapping
 * error replies to codes, and choosing the default adapter along with what it can do.
 */
#include "bluez.h"

#include <gtest/gtest.h>

namespace solvane::ble::bluez {
namespace {

TEST(Address, ParsesAndFormatsTheTextForm) {
  EXPECT_EQ(0xAABBCCDDEEFFu, parseAddress("AA:BB:CC:DD:EE:FF"));
  EXPECT_EQ(0x0123456789ABu, parseAddress("01:23:45:67:89:ab"));
  EXPECT_EQ("01:23:45:67:89:AB", formatAddress(0x0123456789ABu));
  // Rejected forms: empty text, five or seven groups, dashes, a non-hex digit and a three-digit
  // group.
  for (const char* bad : {"", "AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:FF:00", "AA-BB-CC-DD-EE-FF", "AA:BB:CC:DD:EE:FG",
                          "AAA:BB:CC:DD:EE:F"})
    EXPECT_FALSE(parseAddress(bad)) << bad;
}

TEST(Paths, UnderMeansTheSameObjectOrADescendant) {
  EXPECT_TRUE(isUnder("/org/bluez/hci0", "/org/bluez/hci0"));
  EXPECT_TRUE(isUnder("/org/bluez/hci0/dev_01", "/org/bluez/hci0"));
  // A shared text prefix is not enough; the parent's path must end where a new segment begins.
  EXPECT_FALSE(isUnder("/org/bluez/hci01", "/org/bluez/hci0"));
  EXPECT_FALSE(isUnder("/org/bluez", "/org/bluez/hci0"));
}

TEST(Errors, BlueZRepliesBecomeBluetoothErrorsAndOthersNegativeErrnos) {
  struct Case {
    const char* name;
    std::int64_t code;
  } cases[] = {
      {"org.bluez.Error.NotReady", 1},      {"org.bluez.Error.InProgress", 2},
      {"org.bluez.Error.AlreadyExists", 2}, {"org.bluez.Error.NotConnected", 3},
      {"org.bluez.Error.Failed", 4},        {"org.bluez.Error.NotAuthorized", 5},
      {"org.bluez.Error.NotPermitted", 5},  {"org.bluez.Error.NotSupported", 6},
      {SD_BUS_ERROR_NO_REPLY, -ETIMEDOUT},  {SD_BUS_ERROR_SERVICE_UNKNOWN, -EHOSTUNREACH},
  };
  for (const auto& c : cases) {
    const sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(c.name, "test");
    EXPECT_EQ(c.code, failureCode(error)) << c.name;
  }
}

// Every adapter gets Powered, Roles and a GATT manager; it gets an advertising manager only when
// asked.
Objects adapterObjects(const std::string& path, std::vector<std::string> roles, bool advertising, bool powered) {
  Objects objects;
  Properties adapter{{"Powered", powered}, {"Roles", roles}};
  objects[path][kAdapter] = adapter;
  objects[path][kGattManager] = {};
  if (advertising) objects[path][kAdvertisingManager] = {};
  return objects;
}

TEST(Adapters, TheLowestNumberedAdapterIsTheDefaultWithWhatItCanDo) {
  auto objects = adapterObjects("/org/bluez/hci10", {"central", "peripheral"}, true, true);
  // hci2 must win over hci10 even though it sorts after it as text, so the adapter number is
  // compared rather than the string.
  objects.merge(adapterObjects("/org/bluez/hci2", {"central"}, true, false));
  // A device object under hci2 must not be taken for an adapter.
  objects["/org/bluez/hci2/dev_01"][kDevice] = {};
  auto adapter = defaultAdapter(objects);
  ASSERT_TRUE(adapter);
  EXPECT_EQ("/org/bluez/hci2", adapter->path);
  EXPECT_FALSE(adapter->powered);
  EXPECT_TRUE(adapter->lowEnergy);
  EXPECT_FALSE(adapter->peripheral);

  // peripheral needs both the peripheral role and an advertising manager; a central or peripheral
  // role makes the adapter lowEnergy, and no roles does not.
  struct Case {
    std::vector<std::string> roles;
    bool advertising, lowEnergy, peripheral;
  } cases[] = {
      {{"central", "peripheral"}, true, true, true},
      {{"central", "peripheral"}, false, true, false},  // no advertising manager
      {{"peripheral"}, true, true, true},
      {{}, true, false, false},  // a classic-only adapter
  };
  for (const auto& c : cases) {
    auto found = defaultAdapter(adapterObjects("/org/bluez/hci0", c.roles, c.advertising, true));
    ASSERT_TRUE(found);
    EXPECT_EQ(c.lowEnergy, found->lowEnergy);
    EXPECT_EQ(c.peripheral, found->peripheral);
  }
  // No objects means no adapter.
  EXPECT_FALSE(defaultAdapter({}));
}

}  // namespace
}  // namespace solvane::ble::bluez
