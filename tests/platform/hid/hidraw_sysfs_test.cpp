/*
 * Checks the text handling behind HID device discovery on Linux with fixed strings, so it needs no
 * device and no real sysfs entry. The parsers turn uevent text and attribute values into ids and
 * names, or refuse them. The path functions reduce a sysfs path to a physical path, add a
 * collection number to it and split the two apart again.
 */
#include "platform/hid/hidraw_sysfs.h"

#include <gtest/gtest.h>

#include "platform/hid/device.h"

namespace platform {
namespace hidraw_sysfs_test {

TEST(HidHidrawSysfs, ParsesHidIdOrRefusesIt) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t bus;
        uint16_t vendor, product;
    };
    // Fields are hexadecimal in either letter case, and leading zeros are optional. The refused
    // twelve-digit vendor has the value 0x1209, which would fit 16 bits: its digit count alone
    // rules it out.
    const Case cases[] = {
        {"0003:00001209:0000ABCD", true, 0x03, 0x1209, 0xABCD},
        {"0018:000006CB:00000001", true, 0x18, 0x06CB, 0x0001},
        {"3:1209:abcd", true, 0x03, 0x1209, 0xABCD},
        {"0003:00011209:00000001", false, 0, 0, 0},  // vendor above 16 bits
        {"0003:1209", false, 0, 0, 0},
        {"0003::0001", false, 0, 0, 0},
        {"00x3:1209:0001", false, 0, 0, 0},
        {"0003:000000001209:0001", false, 0, 0, 0},  // too many digits
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t bus = 0;
        uint16_t vendor = 0, product = 0;
        EXPECT_EQ(ParseHidId(c.text, bus, vendor, product), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(bus, c.bus) << c.text;
            EXPECT_EQ(vendor, c.vendor) << c.text;
            EXPECT_EQ(product, c.product) << c.text;
        }
    }
}

TEST(HidHidrawSysfs, ParsesTheUevent) {
    HidUevent u;
    ASSERT_TRUE(
        ParseHidUevent("DRIVER=hid-multitouch\nHID_ID=0018:000006CB:00007E7E\n"
                       "HID_NAME=SYNA7E7E:00 06CB:7E7E\nHID_PHYS=i2c-SYNA7E7E:00\n"
                       "HID_UNIQ=\nMODALIAS=hid:b0018g0004v000006CBp00007E7E\n",
                       u));
    EXPECT_EQ(u.busType, kHidBusI2c);
    EXPECT_EQ(u.vendorId, 0x06CB);
    EXPECT_EQ(u.productId, 0x7E7E);
    EXPECT_EQ(u.name, "SYNA7E7E:00 06CB:7E7E");
    EXPECT_EQ(u.phys, "i2c-SYNA7E7E:00");
    EXPECT_EQ(u.uniq, "");
    // A uevent without HID_ID is refused even when it has a name.
    EXPECT_FALSE(ParseHidUevent("HID_NAME=x\n", u));
    EXPECT_FALSE(ParseHidUevent("HID_ID=zz\r\n", u));
    EXPECT_TRUE(ParseHidUevent("HID_ID=0003:00001209:00000001\r\nHID_NAME=n\r\n", u));
    // The carriage return goes with the line end, or the name would be two characters long.
    EXPECT_EQ(u.name, "n");
}

TEST(HidHidrawSysfs, AttributesAndPhysicalPaths) {
    EXPECT_EQ(TrimSysfsAttribute("Orvane Touch\n"), "Orvane Touch");
    EXPECT_EQ(ParseHexAttribute("0110\n"), uint16_t{0x0110});
    EXPECT_EQ(ParseHexAttribute("1209"), uint16_t{0x1209});
    // Five significant digits do not fit 16 bits, and an empty attribute gives no value rather
    // than 0.
    EXPECT_FALSE(ParseHexAttribute("12345\n").has_value());
    EXPECT_FALSE(ParseHexAttribute("\n").has_value());
    EXPECT_FALSE(ParseHexAttribute("1g").has_value());

    EXPECT_EQ(HidPhysicalPath("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1209:0001.0004"),
              "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1209:0001");
    // Under uhid the number at the end stays: the parent folder names no port, so two devices with
    // equal ids would otherwise share one path.
    EXPECT_EQ(HidPhysicalPath("/sys/devices/virtual/misc/uhid/0003:1209:0001.0005"),
              "/sys/devices/virtual/misc/uhid/0003:1209:0001.0005");
    EXPECT_EQ(HidPhysicalPath("/sys/devices/x/i2c-SYNA:00/0018:06CB:7E7E.0001/"),
              "/sys/devices/x/i2c-SYNA:00/0018:06CB:7E7E");
    // The dot belongs to a folder further up, so nothing is cut.
    EXPECT_EQ(HidPhysicalPath("/sys/devices/a.b/plain"), "/sys/devices/a.b/plain");
}

TEST(HidDevicePath, CollectionPathsRoundTrip) {
    const std::string path = HidCollectionPath("/sys/devices/x/0003:1209:0001", 2);
    EXPECT_EQ(path, "/sys/devices/x/0003:1209:0001&col02");
    std::string physical;
    uint16_t number = 0;
    ASSERT_TRUE(SplitHidCollectionPath(path, physical, number));
    EXPECT_EQ(physical, "/sys/devices/x/0003:1209:0001");
    EXPECT_EQ(number, 2);
    // In turn: no marker, nothing before the marker, number 0, a single digit, letters, and too
    // many digits.
    for (const char* bad : {"/dev/hidraw0", "&col01", "x&col00", "x&col1", "x&colab", "x&col99999999"}) {
        EXPECT_FALSE(SplitHidCollectionPath(bad, physical, number)) << bad;
    }
}

}  // namespace
}  // namespace platform
