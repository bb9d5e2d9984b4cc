/*
 * Checks how USB device ids are read from text, matched and taken from the registry setting, and
 * how statuses are named and a backend is chosen. The parser skips what is malformed, entry by
 * entry, and BridgeUsbIds falls back to a default vendor when nothing usable is left, so a bad
 * setting never widens the match to all devices. The registry and backend tests steer the code
 * through environment variables, which belong to the whole process and are therefore unset again
 * afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/settings/registry.h"
#include "platform/usb/device.h"
#include "support/test_files.h"

namespace platform {
namespace device_ids_test {

constexpr uint32_t kAny = UsbDeviceId::kAnyProduct;

struct IdsCase {
    const char* text;
    std::vector<std::pair<uint16_t, uint32_t>> expected;
};

class ParseUsbDeviceIdsTest : public ::testing::TestWithParam<IdsCase> {};

TEST_P(ParseUsbDeviceIdsTest, ParsesWhatIsWellFormedAndSkipsTheRest) {
    const IdsCase& c = GetParam();
    std::vector<std::pair<uint16_t, uint32_t>> got;
    for (const UsbDeviceId& id : ParseUsbDeviceIds(c.text)) got.emplace_back(id.vendorId, id.productId);
    EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
}

// Both fields are hexadecimal and may be short: "1:2" gives 0x0001 and 0x0002. Five digits, as in
// 12345 or 10000, do not fit in 16 bits and are refused, as are signs, a 0x prefix and a third
// field. The star stands for a product, never for a vendor. A bad entry does not spoil its
// neighbours: "zz:1,1209:0002,1209" still yields 1209:0002.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseUsbDeviceIdsTest,
    ::testing::Values(IdsCase{"1209:*", {{0x1209, kAny}}}, IdsCase{"1209:0001", {{0x1209, 0x0001}}},
                      IdsCase{"06cb:ABCD, 1209:*", {{0x06CB, 0xABCD}, {0x1209, kAny}}},
                      IdsCase{" 1:2 ,\t3:ffff ", {{0x0001, 0x0002}, {0x0003, 0xFFFF}}}, IdsCase{"", {}},
                      IdsCase{",,", {}}, IdsCase{"1209", {}}, IdsCase{"1209:", {}}, IdsCase{":0001", {}},
                      IdsCase{"*:0001", {}}, IdsCase{"12345:1", {}}, IdsCase{"1209:10000", {}},
                      IdsCase{"0x1209:1", {}}, IdsCase{"12g9:1", {}}, IdsCase{"1209:1:2", {}},
                      IdsCase{"-1:1", {}}, IdsCase{"zz:1,1209:0002,1209", {{0x1209, 0x0002}}}));

TEST(UsbDeviceId, AnyProductMatchesEveryProductOfItsVendorOnly) {
    const UsbDeviceId any{0x1209, kAny};
    EXPECT_TRUE(any.Matches(0x1209, 0x0000));
    EXPECT_TRUE(any.Matches(0x1209, 0xFFFF));
    EXPECT_FALSE(any.Matches(0x1208, 0x0001));
    const UsbDeviceId one{0x1209, 0x0001};
    EXPECT_TRUE(one.Matches(0x1209, 0x0001));
    EXPECT_FALSE(one.Matches(0x1209, 0x0002));
}

// Points the registry at a file in a temporary folder, so that what these tests read is what they
// wrote themselves. GoogleTest builds a new fixture object for each test.
class BridgeUsbIdsTest : public ::testing::Test {
  protected:
    void SetUp() override { setenv("ORVANE_REGISTRY", path_.c_str(), 1); }
    void TearDown() override { unsetenv("ORVANE_REGISTRY"); }

    // Asks BridgeUsbIds again on each call, so a test can write several settings in turn and see
    // the effect of each.
    std::vector<std::pair<uint16_t, uint32_t>> Ids() {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const UsbDeviceId& id : BridgeUsbIds()) out.emplace_back(id.vendorId, id.productId);
        return out;
    }

    testsupport::TempFolder temp_{"orvane-usb-ids"};
    // Built from temp_, which must stay declared above it, since members are initialised in order
    // of declaration.
    const std::string path_ = temp_ / "registry.ini";
};

TEST_F(BridgeUsbIdsTest, DefaultsToTheNeutralVendorWhenUnset) {
    EXPECT_EQ(Ids(), (std::vector<std::pair<uint16_t, uint32_t>>{{0x1209, kAny}}));
}

TEST_F(BridgeUsbIdsTest, TakesTheRegistryText) {
    ASSERT_TRUE(RegistryWriteText("Software\\Orvane\\Tplx", "BridgeUsbIds", "06CB:0001,06cb:*"));
    EXPECT_EQ(Ids(), (std::vector<std::pair<uint16_t, uint32_t>>{{0x06CB, 0x0001}, {0x06CB, kAny}}));
}

TEST_F(BridgeUsbIdsTest, ASettingOfWhichNothingParsesDoesNotMatchEveryDevice) {
    // An empty list would mean "all USB devices".
    for (const char* text : {"", "garbage", "1209"}) {
        ASSERT_TRUE(RegistryWriteText("Software\\Orvane\\Tplx", "BridgeUsbIds", text));
        EXPECT_EQ(Ids(), (std::vector<std::pair<uint16_t, uint32_t>>{{0x1209, kAny}})) << text;
    }
    // Replaces the text with a number. A value of the wrong type is not read as an id and gives
    // the default too.
    ASSERT_TRUE(RegistryWriteDword("Software\\Orvane\\Tplx", "BridgeUsbIds", 0x1209));
    EXPECT_EQ(Ids(), (std::vector<std::pair<uint16_t, uint32_t>>{{0x1209, kAny}}));
}

TEST(UsbStatusName, NamesEveryStatus) {
    // The list is written by hand, so a new status has to be added here to be checked. "unknown"
    // is what a value without a name gives, as the cast of 99 below shows.
    for (UsbStatus status :
         {UsbStatus::kOk, UsbStatus::kTimedOut, UsbStatus::kNotFound, UsbStatus::kAccessDenied,
          UsbStatus::kBusy, UsbStatus::kDisconnected, UsbStatus::kInvalidArgument, UsbStatus::kCancelled,
          UsbStatus::kIoError, UsbStatus::kNotSupported, UsbStatus::kNoLibrary}) {
        EXPECT_STRNE(UsbStatusName(status), "unknown");
    }
    EXPECT_STREQ(UsbStatusName(UsbStatus::kCancelled), "cancelled");
    EXPECT_STREQ(UsbStatusName(static_cast<UsbStatus>(99)), "unknown");
}

TEST(MakeUsbBackend, FollowsTheVirtualHardwareVariable) {
    // A bench socket that does not exist: the virtual backend fails to reach it, the
    // libusb backend never looks at it.
    setenv("ORVANE_VIRTUAL_HW", "/nonexistent/orvane-vhw.sock", 1);
    std::vector<UsbDeviceInfo> devices;
    UsbResult r = MakeUsbBackend()->Enumerate({}, devices);
    EXPECT_EQ(r.status, UsbStatus::kIoError);
    EXPECT_EQ(r.systemError, ENOENT);
    // An empty value selects the libusb backend, as if the variable were not set. Had the virtual
    // one still been chosen, the result would not be among the two accepted below.
    setenv("ORVANE_VIRTUAL_HW", "", 1);
    r = MakeUsbBackend()->Enumerate({{0x1209, 0xFFFE}}, devices);
    // A machine where libusb cannot be used reports kNoLibrary, which proves the choice of backend
    // just as well as kOk.
    EXPECT_TRUE(r.status == UsbStatus::kOk || r.status == UsbStatus::kNoLibrary) << UsbStatusName(r.status);
    unsetenv("ORVANE_VIRTUAL_HW");
}

}  // namespace
}  // namespace platform
