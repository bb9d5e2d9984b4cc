/*
 * Checks the controller descriptor record, the list that bridge enumerators fill with such
 * records, and the lookup of a present device by interface GUID and serial number. Populate has
 * each enumerator append records and then offers them as items, whose GetValue reads a field by
 * key; ControllerListCreate instead hands out a block of records that the caller must destroy.
 * Fakes stand in for the enumerators and the device source. Both are settings shared by the whole
 * process, and their setters return the former value, so each test has to put it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/driver_lookup.h"

namespace descriptor_test {

// Appends scripted bridges, numbered from the records already in the list.
class FakeEnumerator final : public IBridgeEnumerator {
  public:
    FakeEnumerator(int32_t type, std::vector<std::string> serials) : type_(type), serials_(std::move(serials)) {}
    void EnumerateDevices(CTplxControllerList& list) override {
        for (const std::string& serial : serials_) {
            // Read before the append, so it equals the new record's position: with two records
            // already there, the next one gets index 2.
            const int32_t index = static_cast<int32_t>(list.RecordCount());
            TplxControllerDescriptor* record = list.AddDescriptor();
            // A fatal assertion only returns from this function; Populate and the test carry on
            // after it.
            ASSERT_NE(record, nullptr);
            record->Index = index;
            record->ConnectionType = type_;
            DescriptorSetTypeName(record, type_ == 2 ? "Vexlo" : "HBX");
            DescriptorSetSerialNumber(record, serial);
            // Serial "S1" gives usb#vid_1209&pid_00a1#S1#{x}, from which the next call reads
            // product id 0xA1.
            DescriptorSetDevicePath(record, "usb#vid_1209&pid_00a1#" + serial + "#{x}");
            DescriptorParseProductId(record, record->DevicePath);
        }
    }

  private:
    int32_t type_;
    std::vector<std::string> serials_;
};

// Swaps in a set of enumerators for one scope and puts the former set back at its end, also when a
// fatal assertion leaves the test early.
class ScopedEnumerators {
  public:
    explicit ScopedEnumerators(std::vector<std::shared_ptr<IBridgeEnumerator>> set)
        : previous_(SetBridgeEnumerators(std::move(set))) {}
    ~ScopedEnumerators() { SetBridgeEnumerators(previous_); }

  private:
    std::vector<std::shared_ptr<IBridgeEnumerator>> previous_;
};

TEST(DescriptorTest, InitAndCopyFollowTheRecordRules) {
    OwnedDescriptor a;
    EXPECT_EQ(a->Version, 2u);
    // A fresh record has an empty path but a null serial number, so code that reads the serial
    // number has to allow for null.
    ASSERT_NE(a->DevicePath, nullptr);
    EXPECT_STREQ(a->DevicePath, "");
    EXPECT_EQ(a->SerialNumber, nullptr);

    DescriptorSetSerialNumber(a.get(), "1234");
    OwnedDescriptor b;  // no serial number
    a = b;              // a null source text keeps the destination's
    EXPECT_STREQ(a->SerialNumber, "1234");

    OwnedDescriptor c(*a.get());
    EXPECT_STREQ(c->SerialNumber, "1234");
    EXPECT_NE(c->SerialNumber, a->SerialNumber);  // its own copy
}

TEST(DescriptorTest, SettersCopyExactlyTheView) {
    OwnedDescriptor d;
    const char text[] = "ABCDEF";
    // The view covers three characters with no terminator after them. A setter that treated its
    // data as a C string would store "ABCDEF".
    DescriptorSetTypeName(d.get(), std::string_view(text, 3));
    EXPECT_STREQ(d->TypeName, "ABC");
}

// One text goes to all three parsers, and each row gives what every one of them should make of it.
struct PathCase {
    const char* text;
    const char* serialFromTail;    // null: unchanged (none)
    const char* serialFromDevice;  // null: unchanged (none)
    bool pidFound;
    // Used only when pidFound is true; otherwise the test expects the old value to remain.
    uint32_t pid;
};

class DescriptorPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DescriptorPathTest, ParsesSerialAndProductId) {
    const PathCase& c = GetParam();
    // Three separate records, so that one parser's result cannot cover up another's.
    OwnedDescriptor tail, device, pid;
    // Takes what follows the last backslash: USB\VID_1209&PID_00A1\SN42 gives SN42. Without a
    // backslash the record stays as it was.
    DescriptorSetSerialNumberFromPathTail(tail.get(), c.text);
    // Takes the third field between # signs, which must be closed by another #. So "a##c#" gives
    // "c", while "a#b#" has nothing after its second # and gives none.
    DescriptorSetSerialNumberFromDevicePath(device.get(), c.text);
    pid->UsbProductIdNumber = 0xDEAD;
    // Finds "pid_" in either case and reads up to eight hex digits after it: "PID_1" gives 1, and
    // "pid_123456789abc" stops at 0x12345678. With no hex digit there, as in "pid_zz12", it fails.
    const bool found = DescriptorParseProductId(pid.get(), c.text);
    if (c.serialFromTail) EXPECT_STREQ(tail->SerialNumber, c.serialFromTail);
    else EXPECT_EQ(tail->SerialNumber, nullptr);
    if (c.serialFromDevice) EXPECT_STREQ(device->SerialNumber, c.serialFromDevice);
    else EXPECT_EQ(device->SerialNumber, nullptr);
    EXPECT_EQ(found, c.pidFound);
    EXPECT_EQ(pid->UsbProductIdNumber, c.pidFound ? c.pid : 0xDEADu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptorPathTest,
    ::testing::Values(PathCase{"USB\\VID_1209&PID_00A1\\SN42", "SN42", nullptr, true, 0xA1},
                      PathCase{"\\\\?\\usb#vid_1209&pid_beef#SER#{guid}", "usb#vid_1209&pid_beef#SER#{guid}",
                               "SER", true, 0xBEEF},
                      PathCase{"no separators", nullptr, nullptr, false, 0},
                      PathCase{"a#b#", nullptr, nullptr, false, 0},
                      PathCase{"a##c#", nullptr, "c", false, 0},
                      PathCase{"ends with pid", nullptr, nullptr, false, 0},  // nothing past the match
                      PathCase{"pid_", nullptr, nullptr, false, 0},
                      PathCase{"pid_zz12", nullptr, nullptr, false, 0},  // no hex digit
                      PathCase{"PID_1", nullptr, nullptr, true, 1},
                      PathCase{"pid_123456789abc", nullptr, nullptr, true, 0x12345678}));

TEST(DescriptorTest, GetValueAnswersEveryKey) {
    CTplxControllerList list;
    ScopedEnumerators scoped({std::make_shared<FakeEnumerator>(1, std::vector<std::string>{"S1"})});
    list.Populate();
    ASSERT_EQ(list.GetCount(), 1u);
    ITplxControllerDescriptor* item = list.GetItem(0u);
    TplxControllerDescriptor* record = DescriptorRecordOf(item);
    ASSERT_NE(record, nullptr);

    // One row per key. The text flag marks keys whose value is a pointer to a string; their
    // expected values are the record's own pointers, so the test demands the same address and not
    // just equal text.
    struct KeyCase {
        int32_t key;
        uintptr_t expected;
        bool text;
    };
    const KeyCase cases[] = {
        {0, 0, false},
        {1, 1, false},
        {2, reinterpret_cast<uintptr_t>(record->TypeName), true},
        {3, reinterpret_cast<uintptr_t>(record->SerialNumber), true},
        {4, 2, false},
        {5, 0, false},
        {6, reinterpret_cast<uintptr_t>(record->DevicePath), true},
        {7, 0, false},
        {8, 0xA1, false},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        // 7 is not the expected value of any row, so an output that was never written shows up.
        uintptr_t wide = 7;
        ASSERT_EQ(item->GetValue(c.key, &wide), ESuccess);
        EXPECT_EQ(wide, c.expected);  // whole pointers, not 32-bit halves
        uint32_t narrow = 7;
        const char* text = "untouched";
        if (c.text) {
            // A pointer does not fit a 32-bit number, so a text key is refused for this type and
            // the output keeps its 7.
            EXPECT_EQ(item->GetValue(c.key, &narrow), EErrorInvalidParameterType);
            EXPECT_EQ(narrow, 7u);
            ASSERT_EQ(item->GetValue(c.key, &text), ESuccess);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(text), c.expected);
        } else {
            // Number keys can be read at either width but not as text.
            ASSERT_EQ(item->GetValue(c.key, &narrow), ESuccess);
            EXPECT_EQ(narrow, c.expected);
            EXPECT_EQ(item->GetValue(c.key, &text), EErrorInvalidParameterType);
        }
    }
    uintptr_t untouched = 99;
    // 9 is the first key past the table; an unknown key must leave the output alone.
    EXPECT_EQ(item->GetValue(9, &untouched), EErrorInvalidParameter);
    EXPECT_EQ(untouched, 99u);
    // The cast picks the overload, since a bare nullptr would fit more than one of them.
    EXPECT_EQ(item->GetValue(0, static_cast<uintptr_t*>(nullptr)), EErrorInvalidParameter);
    EXPECT_STREQ(reinterpret_cast<const char*>(record->SerialNumber), "S1");
}

TEST(ControllerListTest, PopulateNumbersAcrossEnumeratorsAndRefusesLateAdds) {
    ScopedEnumerators scoped({std::make_shared<FakeEnumerator>(1, std::vector<std::string>{"W1"}),
                              std::make_shared<FakeEnumerator>(1, std::vector<std::string>{"K1"}),
                              std::make_shared<FakeEnumerator>(2, std::vector<std::string>{"F1", "F2"})});
    CTplxControllerList list;
    list.Populate();
    ASSERT_EQ(list.GetCount(), 4u);
    // The numbering runs on across enumerators: W1, K1, F1 and F2 get 0 to 3, and the last two
    // come from the enumerator of type 2.
    const int32_t types[] = {1, 1, 2, 2};
    for (uint32_t i = 0; i < 4; ++i) {
        // No record has -1 in either field, so a value that was not stored is noticed.
        int32_t index = -1, type = -1;
        ASSERT_EQ(list.GetItem(i)->GetValue(0, &index), ESuccess);
        ASSERT_EQ(list.GetItem(i)->GetValue(1, &type), ESuccess);
        EXPECT_EQ(index, static_cast<int32_t>(i));
        EXPECT_EQ(type, types[i]);
    }
    EXPECT_EQ(list.GetItem(4u), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    // Interfaces point into the records: a late append would leave them dangling.
    EXPECT_EQ(list.AddDescriptor(), nullptr);

    // The former set returned here is dropped on purpose of the test's scope: scoped still holds
    // the set from before the test and restores that one.
    SetBridgeEnumerators({std::make_shared<FakeEnumerator>(1, std::vector<std::string>{"only"})});
    list.Populate();
    // A second Populate starts afresh; if it appended, the count would be 5.
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(ControllerListTest, ListCreateHandsOutABlockThatOwnsItsCopies) {
    // A junk pointer and a count of 5 show that an empty list really writes null and 0. The
    // pointer is never followed.
    TplxControllerDescriptor* records = reinterpret_cast<TplxControllerDescriptor*>(1);
    uint32_t count = 5;
    {
        // Lives only to the end of this block, so the original set is back before the next
        // ScopedEnumerators saves it.
        ScopedEnumerators none({});
        ControllerListCreate(&records, &count);
        EXPECT_EQ(records, nullptr);
        EXPECT_EQ(count, 0u);
        ControllerListCreate(nullptr, &count);  // changes nothing
        ControllerListDestroy(nullptr);
    }
    ScopedEnumerators scoped({std::make_shared<FakeEnumerator>(1, std::vector<std::string>{"A", "B", "C"})});
    ControllerListCreate(&records, &count);
    ASSERT_EQ(count, 3u);
    ASSERT_NE(records, nullptr);
    EXPECT_STREQ(records[2].SerialNumber, "C");
    EXPECT_STREQ(records[1].TypeName, "HBX");
    EXPECT_EQ(records[1].Index, 1);
    // AddressSanitizer reports a leak or an invalid free here if the block does
    // not own (or does not release) its texts.
    ControllerListDestroy(records);
}

// ---- device lookup ----

class FakeDeviceSource final : public IBridgeDeviceSource {
  public:
    std::vector<PresentBridgeDevice> devices;
    // The GUID is ignored: every lookup sees the same three devices, and the GUID matters only for
    // the path built from it.
    std::vector<PresentBridgeDevice> PresentDevices(const TplxGuid&) override { return devices; }
};

class DeviceLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto fake = std::make_shared<FakeDeviceSource>();
        // Put first in the list, so a search without a serial number must pass over it to reach
        // "abc".
        PresentBridgeDevice noSerial;
        noSerial.productId = 0x10;
        PresentBridgeDevice lower;
        lower.vendorId = 0x1209;
        lower.productId = 0xa1;
        lower.serialNumber = "abc";
        lower.driverKnown = true;
        lower.driverDescription = "usbfs";
        lower.driverVersion[0] = 6;
        lower.driverVersion[3] = 1;
        // Copies the driver text and version too. With driverKnown false these must not be
        // reported, which the driver test checks. The serial numbers differ only in case, so the
        // product id tells which device was found.
        PresentBridgeDevice upper = lower;
        upper.serialNumber = "ABC";
        upper.productId = 0xa2;
        upper.driverKnown = false;
        fake->devices = {noSerial, lower, upper};
        previous_ = SetBridgeDeviceSource(fake);
    }
    void TearDown() override { SetBridgeDeviceSource(previous_); }

    TplxGuid guid_{0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::shared_ptr<IBridgeDeviceSource> previous_;
};

TEST_F(DeviceLookupTest, FindsBySerialExactlyAndFillsThePath) {
    OwnedDescriptor d;
    ASSERT_TRUE(FindDeviceByInterfaceGuid(guid_, "ABC", d.get()));
    EXPECT_STREQ(d->SerialNumber, "ABC");
    EXPECT_EQ(d->UsbProductIdNumber, 0xa2u);
    // The ids are written as four lower-case hex digits, so 0xa2 becomes 00a2. The GUID's eight
    // single bytes are split two and six, giving 0102-030405060708.
    EXPECT_STREQ(d->DevicePath, "usb#vid_1209&pid_00a2#ABC#{12345678-9abc-def0-0102-030405060708}");

    OwnedDescriptor untouched;
    DescriptorSetSerialNumber(untouched.get(), "keep");
    // "Abc" differs in case from both "abc" and "ABC", so it matches neither.
    EXPECT_FALSE(FindDeviceByInterfaceGuid(guid_, "Abc", untouched.get()));
    EXPECT_FALSE(FindDeviceByInterfaceGuid(guid_, "", untouched.get()));  // no serial never matches
    EXPECT_STREQ(untouched->SerialNumber, "keep");

    OwnedDescriptor any;  // no serial asked: the first device that has a usable path
    ASSERT_TRUE(FindDeviceByInterfaceGuid(guid_, nullptr, any.get()));
    EXPECT_STREQ(any->SerialNumber, "abc");
}

TEST_F(DeviceLookupTest, DriverDescriptionAndVersion) {
    std::string description = "old";
    // The old text and the nines make it visible whether a call wrote its outputs.
    uint32_t version[4] = {9, 9, 9, 9};
    ASSERT_EQ(GetDriverDescriptionAndVersion(guid_, "abc", &description, version), ESuccess);
    EXPECT_EQ(description, "usbfs");
    EXPECT_EQ(version[0], 6u);
    EXPECT_EQ(version[3], 1u);
    // The device is found but its driver is not known: that counts as success, with the text
    // emptied and the version set to zeros.
    ASSERT_EQ(GetDriverDescriptionAndVersion(guid_, "ABC", &description, version), ESuccess);
    EXPECT_EQ(description, "");
    EXPECT_EQ(version[0] | version[1] | version[2] | version[3], 0u);
    EXPECT_EQ(GetDriverDescriptionAndVersion(guid_, "nope", &description, version), EErrorDriver);
    // Here a null serial number is an error, whereas FindDeviceByInterfaceGuid takes it to mean
    // the first usable device.
    EXPECT_EQ(GetDriverDescriptionAndVersion(guid_, nullptr, &description, version), EErrorDriver);
    // With no source at all the lookup fails in the same way as for an unknown device. TearDown
    // puts the former source back.
    SetBridgeDeviceSource(nullptr);
    EXPECT_EQ(GetDriverDescriptionAndVersion(guid_, "abc", &description, version), EErrorDriver);
}

}  // namespace
