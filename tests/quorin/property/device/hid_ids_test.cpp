// The HID identifier properties against the bench's HID touch device, through
// the HID library's device.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quorin/commonlib/device/memory.h"
#include "quorin/commonlib/tplx/devices.h"
#include "quorin/property/device/properties.h"
#include "tests/quorin/commonlib/tplx/shared_hid_bench.h"

namespace hid_ids_test {

using HidIdTest = commonlib::tplx::test::SharedHidBenchTest;

// The open is asserted, not just expected, because the reads below need the device to answer its
// HID attributes. Both the device and the properties are the real classes, so the values come from
// the bench hardware.
TEST_F(HidIdTest, EachPropertyShowsItsAttributeOfTheBenchDeviceInDecimalAndHex) {
    commonlib::HidUsbProtocol protocol;
    commonlib::tplx::HidUsbDevice device(protocol);
    const Result opened = device.open();
    ASSERT_TRUE(opened.ok()) << opened.code << " " << opened.message;

    // The text holds the decimal value, then lower-case hex padded to four digits: 0x0321 is 3 *
    // 256 + 33 = 801 and prints as 0x0321, while 0x7A13 prints as 0x7a13.
    struct Case {
        std::unique_ptr<quorin::Property> property;
        int32_t value;
        const char* text;
    } cases[] = {
        {std::make_unique<quorin::HIDVendorID>(), 0x1209, "4617 (0x1209)"},
        {std::make_unique<quorin::HIDProductID>(), 0x7A13, "31251 (0x7a13)"},
        {std::make_unique<quorin::HIDRevisionID>(), 0x0321, "801 (0x0321)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.property->name);
        // A null function map is enough here, because an open HID device answers from its
        // attributes and the register fallback is not needed.
        const Result read = c.property->Read(&device, nullptr);
        EXPECT_TRUE(read.ok()) << read.code << " " << read.message;
        EXPECT_TRUE(c.property->IsRetrieved());
        EXPECT_EQ(c.property->GetInt(), c.value);
        EXPECT_EQ(c.property->GetText(), c.text);
    }
    device.close();
}

TEST_F(HidIdTest, AFailedAttributeQueryFallsBackToTheFunctionMap) {
    // A device that is not open cannot tell its attributes; without F01 in
    // the map the fallback fails as a register read does.
    commonlib::HidUsbProtocol protocol;
    commonlib::tplx::HidUsbDevice device(protocol);
    quorin::HIDVendorID vendor;
    const Result read = vendor.Read(&device, nullptr);
    EXPECT_EQ(read.code, 7);
    // The failure message replaces the property's text here, unlike the register properties, which
    // keep their initial text when a function is missing.
    EXPECT_EQ(vendor.GetText(), "specific RMI function is not found");
    EXPECT_FALSE(vendor.IsRetrieved());
}

TEST(HidIds, ANonHidDeviceIsNotSupportedAndKeepsTheRetrievedFlag) {
    // The two devices differ in the first protocol flag alone. With true the HID ids are answered;
    // with false the read ends in code 12.
    commonlib::MemoryDevice hid(commonlib::MemoryProtocol(true, false));
    commonlib::MemoryDevice rmi(commonlib::MemoryProtocol(false, false));
    ASSERT_TRUE(hid.open().ok());
    ASSERT_TRUE(rmi.open().ok());
    quorin::HIDProductID product;
    ASSERT_TRUE(product.Read(&hid, nullptr).ok());
    EXPECT_EQ(product.GetText(), "22136 (0x5678)");

    const Result read = product.Read(&rmi, nullptr);
    EXPECT_EQ(read.code, 12);
    EXPECT_STREQ(read.message, "device firmware does not support");
    EXPECT_EQ(product.GetText(), "device firmware does not support");
    EXPECT_TRUE(product.IsRetrieved());  // the last successful read's flag stays

    quorin::HIDRevisionID revision;
    // A null device is refused with code 1 before the text is touched, so the initial text
    // remains; an unsupported device, as above, overwrites it.
    EXPECT_EQ(revision.Read(nullptr, nullptr).code, 1);
    EXPECT_EQ(revision.GetText(), "property value is not retrieved");
}

}  // namespace
