// The F01 and F34 properties, their texts and their failures, against a
// register image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <unistd.h>

#include "quorin/property/device/f01_query_layout.h"
#include "quorin/property/device/properties.h"
#include "tests/quorin/rmi4/image_device.h"

namespace rmi4_properties_test {

using rmi4_image_device::AddFunction;
using rmi4_image_device::ImageDevice;

// F01: query 0x00, command 0x15, control 0x40, data 0x18, 1 source.
// F34 of `version`: query 0x20, control 0x0100, data 0x30, 1 source.
struct Module {
    // The default of -1 leaves F34 out of the map, which is how the tests build a device without
    // flash functions. Version 0 is a real version, so the check is for zero or more.
    explicit Module(int f34Version = -1) {
        AddFunction(map, 0x01, 0x0000, 0x0015, 0x0040, 0x0018, 0);
        if (f34Version >= 0) AddFunction(map, 0x34, 0x0020, 0x0000, 0x0100, 0x0030, static_cast<uint8_t>(f34Version));
    }
    ImageDevice device;
    RmiFunctionMap map;
};

// The status register sits at F01's data base, 0x18. 0x40 is bit 6 and gives true; 0x80 sets bit 7
// alone and must give false, so the test tells the bit apart from "status is not zero".
TEST(DeviceProperties, FlashEnabledIsBitSixOfTheDeviceStatus) {
    for (uint8_t status : {0x40, 0x80}) {
        Module m;
        m.device.image[0x18] = status;
        quorin::FlashEnabled property;
        ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
        EXPECT_EQ(property.GetText(), status == 0x40 ? "true" : "false");
        EXPECT_TRUE(property.IsRetrieved());
    }
}

// The build id is three little-endian bytes at query 18: 34 12 00 gives 0x1234 = 4660. When it is
// zero and F34 has version 2, four bytes at F34 query 0x20 + 2 are used: 78 56 34 12 gives
// 0x12345678 = 305419896. On version 1 the zero stands and the read succeeds; without F34 the read
// fails with code 7, yet the text is still "0".
TEST(DeviceProperties, MoraineIdFallsBackToTheBootloaderBuildId) {
    struct Case {
        int f34Version;
        std::vector<uint8_t> build;
        int code;
        int32_t value;
        const char* text;
        bool retrieved;
    } cases[] = {
        {2, {0x34, 0x12, 0x00}, 0, 4660, "4660", true},
        {2, {0, 0, 0}, 0, 305419896, "305419896", true},
        {1, {0, 0, 0}, 0, 0, "0", true},
        {-1, {0, 0, 0}, 7, 0, "0", false},
    };
    for (const Case& c : cases) {
        Module m(c.f34Version);
        m.device.Put(18, c.build);
        m.device.Put(0x22, {0x78, 0x56, 0x34, 0x12});
        quorin::BLMoraineID property;
        const Result result = property.Read(&m.device, &m.map);
        EXPECT_EQ(result.code, c.code) << c.f34Version;
        EXPECT_EQ(property.GetInt(), c.value);
        EXPECT_EQ(property.GetText(), c.text);
        EXPECT_EQ(property.IsRetrieved(), c.retrieved);
    }
    Module failing(2);
    // The build id is left unset, so the read goes on to 0x22, where the image refuses it. This
    // failure, unlike a missing F34, puts the error message in the text.
    failing.device.failingReads = {0x22};
    quorin::MoraineID property;
    EXPECT_EQ(property.Read(&failing.device, &failing.map).code, 8);
    EXPECT_EQ(property.GetText(), "Tplx error");
    EXPECT_FALSE(property.IsRetrieved());
}

TEST(DeviceProperties, ProductAndPackageIds) {
    Module m;
    // Ten bytes from register 11 form the product id, whose text ends at the first zero. The
    // package id is bytes 6 and 7 of the same range, registers 17 and 18: 07 02 gives 0x0207 =
    // 519.
    m.device.Put(11, {'A', 'B', 'C', 0, 0, 0, 0x07, 0x02, 0, 0});
    quorin::ProductID product;
    quorin::PackageID package;
    ASSERT_TRUE(product.Read(&m.device, &m.map).ok());
    EXPECT_EQ(product.GetText(), "ABC");
    // Without query 43's package bit the register is the product id's end.
    EXPECT_EQ(package.Read(&m.device, &m.map).code, 12);
    EXPECT_EQ(package.GetText(), "device firmware does not support");
    EXPECT_FALSE(package.IsRetrieved());
    // Query 1 bit 7, query 42 bit 0, query 43 of length 1 with bit 0 of byte 1.
    Module announced;
    announced.device.Put(11, {'A', 'B', 'C', 0, 0, 0, 0x07, 0x02, 0, 0});
    announced.device.image[1] = 0x80;
    // No sensor id register is announced in query 1, so query 42 follows the ten product id bytes
    // directly: 11 + 10 = 21. Query 43 then starts at 22 with its length.
    announced.device.Put(21, {0x01, 0x01, 0x01});
    ASSERT_TRUE(package.Read(&announced.device, &announced.map).ok());
    EXPECT_EQ(package.GetText(), "519");
    // The eleventh byte, 'X', lies past the ten-byte id and must not show in the text, even though
    // no zero ends the string.
    m.device.Put(11, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'X'});
    ASSERT_TRUE(product.Read(&m.device, &m.map).ok());
    EXPECT_EQ(product.GetText(), "0123456789");
}

// Product properties 0x80 (Q42 present) and 0x08 (the sensor id before it);
// Q42 0x31 (Q43 present); Q43 = 05 0C 0F 03: five more bytes, ASIC type, Q44,
// vendor info, three control extras, tool and firmware ids.
void OptionalRegisters(ImageDevice& device) {
    // 0x88 is 0x80 plus 0x08. The sensor id register takes address 21 and pushes query 42 to 22,
    // one further than in the package id test.
    device.image[1] = 0x88;
    // Besides bit 0 for query 43, 0x31 sets bits 4 and 5. Bit 4 adds a query register ahead of the
    // vendor info and bit 5 adds a control byte; the layout test counts on both.
    device.image[22] = 0x31;
    device.Put(23, {0x05, 0x0C, 0x0F, 0x03});
}

// Each address depends on the optional registers before it, so one misread capability bit shifts
// everything that follows. The expected values are sums over the bits set in OptionalRegisters;
// changing that helper means working them out again here and in the tests that place data at 30,
// 33 or 0x49.
TEST(DeviceProperties, TheQueryLayoutFollowsTheCapabilityBits) {
    Module m(0);
    OptionalRegisters(m.device);
    quorin::F01QueryLayout layout;
    ASSERT_TRUE(layout.Parse(&m.device, &m.map).ok());
    EXPECT_EQ(layout.productIdAddress, 11);
    EXPECT_TRUE(layout.hasAsicType);
    // Q43 at 23 with five more bytes, + 1 for Q44 (Q43[1] bit 2): the tool id at 30.
    EXPECT_EQ(layout.toolIdAddress, 30);
    // The tool id counts as one register address although its text has several bytes, so the
    // firmware id comes right after it, at 31. The register for query 42 bit 4 takes 32.
    EXPECT_EQ(layout.firmwareIdAddress, 31);
    EXPECT_EQ(layout.vendorInfoQueryAddress, 33);  // after Q42 bit 4's register
    // Control 0x40 + 4 + one byte for 2 sources + 3 extras + Q42 bit 5.
    EXPECT_EQ(layout.vendorInfoControlAddress, 0x40 + 4 + 1 + 3 + 1);

    // Query 42 beyond the page is refused.
    Module far(0);
    // With the base at 0xF0, query 1 is at 0xF1, still inside the page, and announces query 42.
    // That one would be at 0xF0 + 21 = 0x105, past the page end 0xFF, so the parse stops with code
    // 4.
    far.map.functions[0x01]->queryBase = 0x00F0;
    far.device.image[0xF1] = 0x80;
    quorin::F01QueryLayout refused;
    EXPECT_EQ(refused.Parse(&far.device, &far.map).code, 4);
}

TEST(DeviceProperties, AsicToolAndFirmwareIdsUseTheLayout) {
    Module m;
    OptionalRegisters(m.device);
    // The ASIC number is little-endian at registers 19 and 20: C9 08 is 0x08C9. A number with no
    // known name, 0x08D8 below, is still a successful read and gives "Unknown ASIC".
    m.device.Put(19, {0xC9, 0x08});
    m.device.Put(30, {'T', 'O', 'O', 'L', 0});
    quorin::AsicType asic;
    ASSERT_TRUE(asic.Read(&m.device, &m.map).ok());
    EXPECT_EQ(asic.GetText(), "Q7744 series");
    m.device.Put(19, {0xD8, 0x08});
    ASSERT_TRUE(asic.Read(&m.device, &m.map).ok());
    EXPECT_EQ(asic.GetText(), "Unknown ASIC");
    quorin::ToolID tool;
    ASSERT_TRUE(tool.Read(&m.device, &m.map).ok());
    EXPECT_EQ(tool.GetText(), "TOOL");

    // Another map is parsed anew: here Q43[3] bit 0 is clear.
    Module plain;
    plain.device.image[1] = 0x88;
    plain.device.image[22] = 0x01;
    // Three more bytes follow the length. The first two are zero, so no ASIC type is announced,
    // and the last is 0x02, which leaves the tool id bit clear.
    plain.device.Put(23, {0x03, 0x00, 0x00, 0x02});
    quorin::ToolID none;
    const Result result = none.Read(&plain.device, &plain.map);
    EXPECT_EQ(result.code, 12);
    EXPECT_EQ(none.GetText(), "device firmware does not support");
    quorin::AsicType noAsic;
    EXPECT_EQ(noAsic.Read(&plain.device, &plain.map).code, 12);
    EXPECT_EQ(noAsic.GetText(), "device firmware does not support");
}

// The device says it is HID but refuses the attribute query, which forces the register path. The
// vendor id comes from query address 33; product and revision ids sit together at the vendor
// control address.
TEST(DeviceProperties, HidIdsFallBackToTheVendorRegisters) {
    Module m;
    m.device.hid = true;
    m.device.hidAttributes = false;
    OptionalRegisters(m.device);
    m.device.Put(33, {0x34, 0x12});
    // F01 alone has one interrupt source, which still takes a whole enable byte, so the offset is
    // 4 + 1 + 3 + 1 = 9 as in the layout test. The product id comes first, then the revision, both
    // little-endian.
    m.device.Put(0x40 + 9, {0x78, 0x56, 0x21, 0x03});
    quorin::HIDVendorID vendor;
    quorin::HIDProductID product;
    quorin::HIDRevisionID revision;
    ASSERT_TRUE(vendor.Read(&m.device, &m.map).ok());
    EXPECT_EQ(vendor.GetText(), "4660 (0x1234)");
    ASSERT_TRUE(product.Read(&m.device, &m.map).ok());
    EXPECT_EQ(product.GetText(), "22136 (0x5678)");
    ASSERT_TRUE(revision.Read(&m.device, &m.map).ok());
    EXPECT_EQ(revision.GetText(), "801 (0x0321)");

    // No vendor registers are announced here, so the fallback has nothing to read. The same vendor
    // object succeeded above, which shows that a failed fallback clears the retrieved flag, while
    // a device that is not HID leaves it alone.
    Module bare;
    bare.device.hid = true;
    bare.device.hidAttributes = false;
    EXPECT_EQ(vendor.Read(&bare.device, &bare.map).code, 12);
    EXPECT_FALSE(vendor.IsRetrieved());
}

// From version 2 on the state is in the data register 0x30, where bit 5 means locked: 0x40 and
// 0xC0 have it clear, 0x60 has it set. Version 0 uses query 0x20 + 2 and version 1 uses 0x20 + 1,
// with the opposite sense: bit 1 set means unlocked. 0xFD sets every bit except that one and must
// read as locked.
TEST(DeviceProperties, LockdownByVersion) {
    struct Case {
        int version;
        uint16_t address;
        uint8_t value;
        const char* text;
    } cases[] = {
        {2, 0x30, 0x40, "unlocked"}, {2, 0x30, 0x60, "locked"}, {3, 0x30, 0xC0, "unlocked"},
        {0, 0x22, 0x02, "unlocked"}, {0, 0x22, 0xFD, "locked"}, {1, 0x21, 0x02, "unlocked"},
    };
    for (const Case& c : cases) {
        Module m(c.version);
        m.device.image[c.address] = c.value;
        quorin::Lockdown property;
        ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
        EXPECT_EQ(property.GetText(), c.text) << c.version << " " << int(c.value);
    }
}

TEST(DeviceProperties, ConfigIdTakesTheDevicesLengthAndFlagsAConfiguredOne) {
    Module v0(0);
    // On version 0, bit 2 of query 0x20 + 2 announces the config id, four bytes at the control
    // base. That equals the property's default length, so no mismatch is raised.
    v0.device.image[0x22] = 0x04;
    v0.device.Put(0x0100, {0xDE, 0xAD, 0xBE, 0xEF});
    quorin::ConfigID shortId;
    ASSERT_TRUE(shortId.Read(&v0.device, &v0.map).ok());
    EXPECT_EQ(shortId.GetText(), "0xdeadbeef");

    Module v2(2);
    v2.device.image[0x20] = 0x08;
    for (int i = 0; i < 32; ++i) v2.device.image[0x0100 + i] = static_cast<uint8_t>(i);
    quorin::ConfigID configured;
    // The configured length of 4 disagrees with the 32 bytes of a version 2 device. The read still
    // fetches and shows the whole id, in groups of eight bytes, but returns 1011 and does not
    // count as retrieved.
    configured.SetLengthFromConfiguration(4);
    const Result result = configured.Read(&v2.device, &v2.map);
    EXPECT_EQ(result.code, 1011);
    EXPECT_EQ(configured.GetText(),
              "0x0001020304050607 08090a0b0c0d0e0f 1011121314151617 18191a1b1c1d1e1f  (value in config file is "
              "incorrect)");
    EXPECT_FALSE(configured.IsRetrieved());
    EXPECT_EQ(configured.length, 32);
    // Once resized, a second read of the same device is plain.
    EXPECT_TRUE(configured.Read(&v2.device, &v2.map).ok());

    // With the presence bit cleared the id is unsupported, even though the property was just read
    // and its length fits.
    v2.device.image[0x20] = 0x00;
    EXPECT_EQ(configured.Read(&v2.device, &v2.map).code, 12);
}

// Version 0 shows the first two bytes and version 1 all four, each with their characters. Version
// 2 skips register 0x20 and shows 0x21 and 0x22, hence 0x3041, without characters.
TEST(DeviceProperties, BootloaderIdShowsTwoOrFourBytes) {
    struct Case {
        int version;
        const char* text;
    } cases[] = {{0, "0x3530 (\"50\")"}, {1, "0x35304142 (\"50AB\")"}, {2, "0x3041"}};
    for (const Case& c : cases) {
        Module m(c.version);
        m.device.Put(0x20, {0x35, 0x30, 0x41, 0x42});
        quorin::BootloaderID property;
        ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
        EXPECT_EQ(property.GetText(), c.text);
    }
    Module control(1);
    // Bytes that cannot be printed become dots in the quoted part: 01 36 0A 42 gives ".6.B", while
    // the hex part keeps them exactly.
    control.device.Put(0x20, {0x01, 0x36, 0x0A, 0x42});
    quorin::BootloaderID property;
    ASSERT_TRUE(property.Read(&control.device, &control.map).ok());
    EXPECT_EQ(property.GetText(), "0x01360a42 (\".6.B\")");
}

TEST(DeviceProperties, SensorIdOnVersionTwoChecksTheCommandAndTheStatus) {
    Module m(2);
    // The controller answers in the bytes that carried the pull-up mask.
    m.device.onWrite = [&m](uint16_t, const std::vector<uint8_t>&) { m.device.Put(0x30 + 9, {0x34, 0x12}); };
    quorin::SensorID property;
    ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
    // The command block is ten bytes from 0x31, the last four being the mask, zero here because
    // pinMask is not set. The answer at 0x30 + 9 overlaps the last two of them, so it can be read
    // only after the write.
    EXPECT_EQ(m.device.WrittenAt(0x31), (std::vector<uint8_t>{0x01, 0, 0, 0, 0, 0x06, 0, 0, 0, 0}));
    EXPECT_EQ(property.GetText(), "0x1234");

    // The controller left an error status: no sensor id is reported.
    m.device.onWrite = [&m](uint16_t, const std::vector<uint8_t>&) { m.device.image[0x30] = 0x87; };
    // The same property succeeded just before, so this also shows that the error clears the
    // retrieved flag.
    const Result failed = property.Read(&m.device, &m.map);
    EXPECT_EQ(failed.code, 1000);
    EXPECT_EQ(property.GetText(), "property value is not retrieved (flash status: flash programming key incorrect)");
    EXPECT_FALSE(property.IsRetrieved());
}

TEST(DeviceProperties, SensorIdOnVersionZeroWaitsForTheCommand) {
    Module m(0);
    // The block size is read from query 0x20 + 3. Flash control lies behind the block data: 0x30 +
    // 2 + 8 = 0x3A.
    m.device.Put(0x23, {0x08, 0x00});  // block size 8: flash control at 0x3A
    m.device.onWrite = [&m](uint16_t address, const std::vector<uint8_t>& bytes) {
        // The mask write passes through unanswered; only the command, 8 in the low four bits of
        // flash control, triggers the reply. Clearing 0x3A is what ends the property's wait, so
        // the id is put in place first.
        if (address == 0x3A && (bytes[0] & 0x0F) == 8) {
            m.device.Put(0x32 + 4, {0xCD, 0xAB});
            m.device.image[0x3A] = 0x00;  // done
        }
    };
    quorin::SensorID property;
    property.pinMask = 0x0102;
    ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
    // The mask goes out before the command, as four little-endian bytes: 0x0102 becomes 02 01 00
    // 00.
    EXPECT_EQ(m.device.writes.front().second, (std::vector<uint8_t>{0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(property.GetText(), "0xabcd");

    // A command that stays pending is not taken for a sensor id.
    m.device.onWrite = nullptr;
    // Nothing clears the command now, so the wait runs out. The value appears in parentheses after
    // the "not retrieved" text, and the code is 1000.
    const Result failed = property.Read(&m.device, &m.map);
    EXPECT_EQ(failed.code, 1000);
    EXPECT_EQ(property.GetText(), "property value is not retrieved (0xabcd)");
}

// Gives each test its own folder, named after the process id and the test, so that runs side by
// side do not share files. The folder is removed with its contents afterwards.
class ThqaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("thqa-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(ThqaTest, ShowsBothEndsAndSavesTheBlob) {
    Module m(0);
    m.device.image[0x22] = 0x40;
    // The 256 bytes start four past the control base. Each byte equals its index, so the summary's
    // 00010203 and fcfdfeff prove that the first and last four bytes are the ones shown.
    for (int i = 0; i < 256; ++i) m.device.image[0x0104 + i] = static_cast<uint8_t>(i);
    quorin::Thqa property;
    property.folder = folder.string() + "/";
    property.outputFile = "thqa.bin";
    ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
    EXPECT_EQ(property.GetText(), "0x00010203...fcfdfeff (saved in 'thqa.bin')");
    std::ifstream saved(folder / "thqa.bin", std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    ASSERT_EQ(content.size(), 256u);
    EXPECT_EQ(static_cast<uint8_t>(content[255]), 0xFF);

    // A file that cannot be written: a name of the time instead.
    property.outputFile = "missing/thqa.bin";
    ASSERT_TRUE(property.Read(&m.device, &m.map).ok());
    const std::string text = property.GetText();
    const size_t at = text.find("(saved in 'thqa-");
    ASSERT_NE(at, std::string::npos) << text;
    // The opening "(saved in '" is 11 characters long and the closing "')" is 2, which gives the
    // offsets 11 and 13. The time in the name varies, so just its length is compared, 24
    // characters.
    const std::string name = text.substr(at + 11, text.size() - at - 13);
    EXPECT_EQ(name.size(), std::string("thqa-20260101_000000.bin").size());
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;

    Module v2(2);
    v2.device.image[0x20] = 0x08;  // no THQA
    EXPECT_EQ(property.Read(&v2.device, &v2.map).code, 12);
    EXPECT_EQ(property.GetText(), "device firmware does not support");
}

}  // namespace rmi4_properties_test
