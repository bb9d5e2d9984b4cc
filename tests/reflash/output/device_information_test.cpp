// The "-info" printout over a fake engine's module information.
#include <gtest/gtest.h>

#include "reflash/run_harness.h"

namespace reflash::test {
namespace device_information_test {

// One device on I2C in UI mode with a version-6 bootloader and every value there.
void FillDevice(FakeEngine& f, unsigned d) {
    // The device range is half-open: first is 0 and end is d + 1. The end is shared by the whole
    // fake and rewritten on each call, so a test with two devices fills 0 and then 1, leaving the
    // end at 2. The reverse order would leave it at 1 and drop the second device from the range.
    f.uints[{ROVINDEL_VALUE_FIRST_DEVICE, 0}] = 0;
    f.uints[{ROVINDEL_VALUE_END_DEVICE, 0}] = d + 1;
    f.bools[{ROVINDEL_VALUE_MULTI_MCU, d}] = false;
    f.bools[{ROVINDEL_VALUE_IS_SLAVE, d}] = false;
    f.bools[{ROVINDEL_VALUE_IN_BOOTLOADER, d}] = false;
    f.bools[{ROVINDEL_VALUE_UNLOCKED, d}] = false;
    f.uchars[{ROVINDEL_VALUE_DEVICE_STATUS, d}] = 0;
    // Protocol 1 goes with the two I2C address lines of the printout. Later tests replace it with
    // 2 for the SPI lines and 9 for the HID lines, leaving these addresses set.
    f.uints[{ROVINDEL_VALUE_PROTOCOL, d}] = 1;
    f.uchars[{ROVINDEL_VALUE_I2C_BOOTLOADER_ADDRESS, d}] = 0x2C;
    f.uchars[{ROVINDEL_VALUE_I2C_UI_ADDRESS, d}] = 0x20;
    // The explicit length keeps the closing zero in the string: ten characters and a zero make
    // elements 0 to 10. Built from the bare literal, the text would stop at the first zero and
    // element 10 would be missing, which the printout treats as a failed read.
    f.SetText(ROVINDEL_VALUE_PRODUCT_ID, d, std::string("TM1234-001\0", 11));
    f.uchars[{ROVINDEL_VALUE_FAMILY, d}] = 0x01;
    f.uchars[{ROVINDEL_VALUE_FIRMWARE_REVISION, d}] = 0xAB;
    f.bools[{ROVINDEL_VALUE_HAS_PACKAGE_ID, d}] = true;
    f.uints[{ROVINDEL_VALUE_PACKAGE_ID, d}] = 3318;
    f.uints[{ROVINDEL_VALUE_PACKAGE_REVISION, d}] = 2;
    f.bools[{ROVINDEL_VALUE_HAS_MASK_REVISION, d}] = true;
    f.uints[{ROVINDEL_VALUE_MASK_REVISION, d}] = 2200;
    // Four characters and thirteen zeros fill all 17 elements. The tests remove element 16 to show
    // that padding counts too.
    f.SetText(ROVINDEL_VALUE_TOOL_ID, d, std::string("tool\0\0\0\0\0\0\0\0\0\0\0\0\0", 17));
    f.SetText(ROVINDEL_VALUE_FIRMWARE_ID, d, std::string("fw-7\0\0\0\0\0\0\0\0\0\0\0\0\0", 17));
    f.SetText(ROVINDEL_VALUE_BOOTLOADER_ID, d, std::string("61\0", 3));
    f.uchars[{ROVINDEL_VALUE_BOOTLOADER_FAMILY, d}] = 0x02;
    f.uchars[{ROVINDEL_VALUE_BOOTLOADER_FIRMWARE_REVISION, d}] = 0x0c;
    f.uints[{ROVINDEL_VALUE_BOOTLOADER_BUILD, d}] = 1500000;
    f.uints[{ROVINDEL_VALUE_BOOTLOADER_VERSION, d}] = 6;
    // The minor version is element 1 of the same value whose plain reading is the major version,
    // so 6 and 3 print as "6.3".
    f.elements[{ROVINDEL_VALUE_BOOTLOADER_VERSION, d, 1}] = 3;
    f.SetText(ROVINDEL_VALUE_BOOTLOADER_PRODUCT_ID, d, std::string("BL-PROD\0\0\0\0", 11));
    // No byte here is zero, so the plain literal converts to a string of all four bytes. The
    // function lists below rely on the same thing, and their lengths must agree with the counts
    // set beside them: two public, one private.
    f.SetText(ROVINDEL_VALUE_CONFIG_ID, d, "\x01\x02\xA0\xFF");
    f.uints[{ROVINDEL_VALUE_BUILD_NUMBER, d}] = 1526901;
    f.uints[{ROVINDEL_VALUE_PUBLIC_FUNCTION_COUNT, d}] = 2;
    f.SetText(ROVINDEL_VALUE_PUBLIC_FUNCTIONS, d, "\x01\x34");
    f.uints[{ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT, d}] = 1;
    f.SetText(ROVINDEL_VALUE_PRIVATE_FUNCTIONS, d, "\x51");
}

// What FillDevice's values print as, byte for byte. Number formats differ between lines: I2C
// addresses and the config ID use upper-case hex, families and revisions lower-case hex after a
// dollar sign, builds decimal. Mask revision 2200 is shown by name, and each config ID byte is
// followed by a space, the last one included.
constexpr char kDevice[] =
    "Device information:\n"
    "  I2C Bootloader Address:\t0x2C\n"
    "  I2C UI Address:\t\t0x20\n"
    "  Mode:\t\t\t\tUI\n"
    "  Product ID:\t\t\tTM1234-001\n"
    "  Family:\t\t\t$01\n"
    "  Firmware Revision:\t\t$ab\n"
    "  Package ID:\t\t\t3318\n"
    "  Package ID Revision:\t\tRevision 2\n"
    "  ASIC Type:\t\t\tQ7741 B0\n"
    "  Vantree4 Tool ID:\t\t\ttool\n"
    "  Firmware ID:\t\t\tfw-7\n"
    "  Bootloader ID:\t\t61\n"
    "  Bootloader Revision:\t\t6.3\n"
    "  Bootloader Type:\t\tlocked generic\n"
    "  Bootloader Product ID:\tBL-PROD\n"
    "  Bootloader Family:\t\t$02\n"
    "  Bootloader Firmware Revision:\t$0c\n"
    "  Bootloader Moraine:\t\t1500000 (original)\n"
    "  Config ID:\t\t\t0x01 0x02 0xA0 0xFF \n"
    "  Moraine:\t\t\t1526901\n"
    "  Functions Present:\n"
    "\t\t\t\tF01\n"
    "\t\t\t\tF34\n"
    "\t\t\t\tF51 (private)\n"
    "\n\n";

TEST(DeviceInformationTest, EveryLineOfADevice) {
    FakeEngine fake;
    FillDevice(fake, 0);
    const RunOutput run = RunFake(fake, {"-info"});
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.out, kDevice);  // no result line after the printout
}

// Starts from the full device and changes one value at a time, so each difference from kDevice
// belongs to one of the lines below.
TEST(DeviceInformationTest, OptionalLinesAreLeftOutAndStatusesNamed) {
    FakeEngine fake;
    FillDevice(fake, 0);
    fake.uints[{ROVINDEL_VALUE_MASK_REVISION, 0}] = 2201;  // a code without a name
    fake.uchars.erase({ROVINDEL_VALUE_FAMILY, 0});
    // One flag governs two lines: the package ID and its revision both disappear although their
    // values are still set.
    fake.bools[{ROVINDEL_VALUE_HAS_PACKAGE_ID, 0}] = false;
    // One missing element out of 17 is enough to drop the whole tool ID line.
    fake.elements.erase({ROVINDEL_VALUE_TOOL_ID, 0, 16});
    // The config ID behaves differently from the tool ID: a missing byte is skipped and the others
    // still print, giving 0x01 0xA0 0xFF.
    fake.elements.erase({ROVINDEL_VALUE_CONFIG_ID, 0, 1});
    // A build number of zero leaves its line out, whereas a build number that cannot be read ends
    // the printout, as the last test checks.
    fake.uints[{ROVINDEL_VALUE_BUILD_NUMBER, 0}] = 0;
    fake.uchars[{ROVINDEL_VALUE_DEVICE_STATUS, 0}] = 0x45;
    fake.bools[{ROVINDEL_VALUE_IN_BOOTLOADER, 0}] = true;
    fake.bools[{ROVINDEL_VALUE_UNLOCKED, 0}] = true;
    // With version 2 the revision line goes, though the minor version 3 is still set, while the
    // product ID, family and build lines stay.
    fake.uints[{ROVINDEL_VALUE_BOOTLOADER_VERSION, 0}] = 2;
    const RunOutput run = RunFake(fake, {"-info"});
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.out,
              "Device information:\n"
              "  I2C Bootloader Address:\t0x2C\n"
              "  I2C UI Address:\t\t0x20\n"
              "  Mode:\t\t\t\tBootloader\n"
              "\t\t\t\t- firmware CRC failed\n"
              "  Product ID:\t\t\tTM1234-001\n"
              "  Firmware Revision:\t\t$ab\n"
              "  Firmware ID:\t\t\tfw-7\n"
              "  Bootloader ID:\t\t61\n"
              "  Bootloader Type:\t\tunlocked generic\n"
              "  Bootloader Product ID:\tBL-PROD\n"
              "  Bootloader Family:\t\t$02\n"
              "  Bootloader Firmware Revision:\t$0c\n"
              "  Bootloader Moraine:\t\t1500000 (original)\n"
              "  Config ID:\t\t\t0x01 0xA0 0xFF \n"
              "  Functions Present:\n"
              "\t\t\t\tF01\n"
              "\t\t\t\tF34\n"
              "\t\t\t\tF51 (private)\n"
              "\n\n");
}

// Identifiers with no closing zero are printed to their length, never past it.
TEST(DeviceInformationTest, TextsWithoutAZeroStopAtTheirLength) {
    FakeEngine fake;
    FillDevice(fake, 0);
    // Each text fills its value exactly, with 11, 17 and 3 characters and no zero among them, so
    // the length alone has to stop the printing.
    fake.SetText(ROVINDEL_VALUE_PRODUCT_ID, 0, "ABCDEFGHIJK");
    fake.SetText(ROVINDEL_VALUE_FIRMWARE_ID, 0, "0123456789ABCDEFG");
    fake.SetText(ROVINDEL_VALUE_BOOTLOADER_ID, 0, "XYZ");
    fake.uints[{ROVINDEL_VALUE_BOOTLOADER_VERSION, 0}] = 1;
    const RunOutput run = RunFake(fake, {"-info"});
    EXPECT_NE(run.out.find("  Product ID:\t\t\tABCDEFGHIJK\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Firmware ID:\t\t\t0123456789ABCDEFG\n"), std::string::npos);
    // Version 1 prints the type as "legacy" and goes straight on to the config ID. Matching across
    // the line ends proves that no other bootloader line comes between, although those values are
    // set.
    EXPECT_NE(run.out.find("  Bootloader ID:\t\tXYZ\n  Bootloader Type:\t\tlegacy\n  Config ID:"), std::string::npos);
}

TEST(DeviceInformationTest, HidIdentifiersOnlyForTheMakersDevices) {
    FakeEngine fake;
    FillDevice(fake, 0);
    fake.uints[{ROVINDEL_VALUE_PROTOCOL, 0}] = 9;
    fake.uints[{ROVINDEL_VALUE_HID_VENDOR_ID, 0}] = 0x1209;
    fake.uints[{ROVINDEL_VALUE_HID_PRODUCT_ID, 0}] = 0x10;
    fake.uints[{ROVINDEL_VALUE_HID_VERSION, 0}] = 0x100;
    const RunOutput run = RunFake(fake, {"-info"});
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Each identifier appears in decimal and in four-digit hex: 0x10 is 16 and pads to 0x0010.
    EXPECT_EQ(run.out.rfind("Device information:\n"
                            "  HID vendor ID:\t\t4617 (0x1209)\n"
                            "  HID product ID:\t\t16 (0x0010)\n"
                            "  HID version ID:\t\t256 (0x0100)\n"
                            "  Mode:\t\t\t\tUI\n",
                            0),
              0u)
        << run.out;
    FakeEngine other;
    FillDevice(other, 0);
    other.uints[{ROVINDEL_VALUE_PROTOCOL, 0}] = 8;
    other.uints[{ROVINDEL_VALUE_HID_VENDOR_ID, 0}] = 0x06CB;
    // With this protocol and vendor the mode line follows the heading directly, so neither HID
    // lines nor the I2C addresses still set in the fake are printed.
    EXPECT_EQ(RunFake(other, {"-info"}).out.rfind("Device information:\n  Mode:", 0), 0u);
}

TEST(DeviceInformationTest, SpiModesAndSlavesOfAMaster) {
    FakeEngine fake;
    FillDevice(fake, 0);
    // Filling device 1 second moves the end of the range to 2, so the printout covers both
    // devices.
    FillDevice(fake, 1);
    fake.uints[{ROVINDEL_VALUE_PROTOCOL, 0}] = 2;
    fake.uchars[{ROVINDEL_VALUE_SPI_BOOTLOADER_MODE, 0}] = 3;
    fake.uchars[{ROVINDEL_VALUE_SPI_UI_MODE, 0}] = 1;
    fake.bools[{ROVINDEL_VALUE_MULTI_MCU, 0}] = true;
    fake.bools[{ROVINDEL_VALUE_MULTI_MCU, 1}] = true;
    fake.bools[{ROVINDEL_VALUE_IS_SLAVE, 1}] = true;
    const RunOutput run = RunFake(fake, {"-info"});
    EXPECT_EQ(run.code, 0u);
    EXPECT_EQ(run.out.rfind("Device information:\n  SPI Bootloader Mode:\t\t3\n  SPI UI Mode:\t\t\t1\n"
                            "  Mode:\t\t\t\tMaster UI\n", 0),
              0u)
        << run.out;
    // The slave's block has no link lines.
    EXPECT_NE(run.out.find("\n\nDevice information:\n  Mode:\t\t\t\tSlave UI\n"), std::string::npos);
}

TEST(DeviceInformationTest, AMasterInTheBootloaderHidesItsSlaves) {
    FakeEngine fake;
    FillDevice(fake, 0);
    FillDevice(fake, 1);
    fake.bools[{ROVINDEL_VALUE_MULTI_MCU, 0}] = true;
    // The bootloader flag is still false here and the status byte alone is changed, so it is the
    // status that makes the printout withhold the slaves.
    fake.uchars[{ROVINDEL_VALUE_DEVICE_STATUS, 0}] = 0x40;
    const RunOutput run = RunFake(fake, {"-info"});
    EXPECT_EQ(run.code, 0u);
    const std::string end = "\t\t\t\tF51 (private)\n\n  Cannot access slaves while in bootloader\n";
    // Keeps the subtraction below from wrapping round, which would make substr throw instead of
    // failing the test cleanly.
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
    // The search starts at 1 to step over the heading at offset 0; a hit would be a second
    // device's block.
    EXPECT_EQ(run.out.find("Device information:", 1), std::string::npos);
}

// A value the printout cannot do without ends it with that read's code.
TEST(DeviceInformationTest, AMissingRequiredValueEndsWithItsCode) {
    // The first entry makes the engine call itself fail with 61. The others each take away one
    // value or one element of a text, which ends the run with 71.
    const std::function<void(FakeEngine&)> breaks[] = {
        [](FakeEngine& f) { f.results["ReadModuleInformation"] = 61; },
        [](FakeEngine& f) { f.uints.erase({ROVINDEL_VALUE_END_DEVICE, 0}); },
        [](FakeEngine& f) { f.uchars.erase({ROVINDEL_VALUE_DEVICE_STATUS, 0}); },
        [](FakeEngine& f) { f.elements.erase({ROVINDEL_VALUE_PRODUCT_ID, 0, 10}); },
        [](FakeEngine& f) { f.elements.erase({ROVINDEL_VALUE_BOOTLOADER_ID, 0, 2}); },
        [](FakeEngine& f) { f.uints.erase({ROVINDEL_VALUE_BOOTLOADER_BUILD, 0}); },
        [](FakeEngine& f) { f.elements.erase({ROVINDEL_VALUE_BOOTLOADER_VERSION, 0, 1}); },
        [](FakeEngine& f) { f.uints.erase({ROVINDEL_VALUE_BUILD_NUMBER, 0}); },
        [](FakeEngine& f) { f.elements.erase({ROVINDEL_VALUE_PUBLIC_FUNCTIONS, 0, 1}); },
    };
    for (size_t i = 0; i < std::size(breaks); ++i) {
        // A fresh fake for each entry keeps the removals from adding up, so a failure points at a
        // single value.
        FakeEngine fake;
        FillDevice(fake, 0);
        fake.errorText = "Unable to get value\n";
        breaks[i](fake);
        const RunOutput run = RunFake(fake, {"-info"});
        EXPECT_EQ(run.code, i == 0 ? 61u : 71u) << i;
        // The expected ending is 21 characters long. The min keeps the start position from
        // wrapping when the output is shorter.
        EXPECT_EQ(run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 21)), "Unable to get value\n\n") << i;
        EXPECT_EQ(run.out.find("Read Info"), std::string::npos);
        // The engine has to be released on the failing paths as well, as the last call made to it.
        EXPECT_EQ(fake.calls.back(), "Destroy");
    }
}

}  // namespace device_information_test
}  // namespace reflash::test
