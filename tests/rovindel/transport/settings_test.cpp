// Override records merged into the active one, the block-transfer choice and
// the F34 register map, without a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rovindel/transport/rmi_funcs.h"

namespace rovindel::test {
namespace transport_settings_test {

// Runs transport decisions on values built in memory and compares the fields they leave behind.
// The merge test walks a table whose rows hold a protocol, an override record and the outcome
// expected from one fixed starting record. The bulk test catches the transport's messages through
// a file-level pointer, which has to be set before the decision runs. The register map tests fill
// one RegisterMap in two steps, query registers then data registers, first for bootloader version
// 5 and then for 6.
struct MergeCase {
    const char* name;
    int32_t protocol;
    CommunicationDetails override;
    bool changed;
    int32_t address, attention, pullUps, slaveSelect;
};

// The arguments run attention, pull-ups, address, slave select, while the expected values of a row
// run address, attention, pull-ups, slave select. All are int32_t, so a swapped pair still
// compiles.
CommunicationDetails Override(int32_t attention, int32_t pullUps, int32_t address, int32_t slaveSelect) {
    CommunicationDetails record;
    record.attention = attention;
    record.pullUps = pullUps;
    record.address = address;
    record.slaveSelect = slaveSelect;
    return record;
}

TEST(MergeTest, OnlyGivenFieldsOfTheProtocolMove) {
    // In these rows -1 stands for "not given" in attention, pull-ups and slave select. For the
    // address, 0 leaves protocols 1 and 6 alone and -1 leaves protocol 4 alone. An address equal
    // to the active one does not count as a change.
    const std::vector<MergeCase> cases = {
        {"nothing given", 1, Override(-1, -1, 0, -1), false, 0x2C, 0, 0, 1},
        {"same address", 1, Override(-1, -1, 0x2C, -1), false, 0x2C, 0, 0, 1},
        {"i2c address", 1, Override(-1, -1, 0x20, -1), true, 0x20, 0, 0, 1},
        {"attention and pull-ups", 6, Override(2, 1, 0, -1), true, 0x2C, 2, 1, 1},
        {"spi mode and select", 2, Override(-1, -1, 1, 0), true, 1, 0, 0, 0},
        {"spi not given", 4, Override(-1, -1, -1, -1), false, 3, 0, 0, 1},
        {"address ignored by hid over usb", 9, Override(-1, -1, 0x77, -1), false, 0, 0, 0, 1},
    };
    for (const MergeCase& c : cases) {
        CommunicationDetails active;
        active.protocol = c.protocol;
        // Protocols 2 and 4 start at 3, protocol 9 at 0 and the others at 0x2C, so the row "spi
        // mode and select" goes from 3 to 1.
        active.address = c.protocol == 2 || c.protocol == 4 ? 3 : c.protocol == 9 ? 0 : 0x2C;
        // Starting from 1 makes the override to 0 in the SPI row visible.
        active.slaveSelect = 1;
        EXPECT_EQ(RMIFuncs::MergeCommunicationDetails(active, c.override), c.changed) << c.name;
        EXPECT_EQ(active.address, c.address) << c.name;
        EXPECT_EQ(active.attention, c.attention) << c.name;
        EXPECT_EQ(active.pullUps, c.pullUps) << c.name;
        EXPECT_EQ(active.slaveSelect, c.slaveSelect) << c.name;
    }
}

// The callback ignores its context argument and writes through this pointer, so it must point to a
// live vector whenever a message can arrive.
std::vector<std::string>* g_messages = nullptr;
void Collect(void*, const char* text) {
    g_messages->push_back(text);
}

TEST(BulkDecisionTest, Hbx03WithANewLibraryAndAttentionOnI2cGoesBulk) {
    ErrorContext errors;
    RMIFuncs transport(&errors);
    std::vector<std::string> messages;
    g_messages = &messages;
    transport.callbacks.AddKeyedMessage(&Collect, nullptr);
    // These values together meet the conditions for bulk; the loop below spoils one of them at a
    // time.
    transport.identity.bridgeId = 17;
    transport.identity.libraryMajor = 2;
    transport.identity.libraryBuild = 77;
    transport.settings.active.attention = 1;
    transport.DecideBulkTransfer();
    EXPECT_TRUE(transport.settings.bulk);
    EXPECT_EQ(transport.settings.firmwareBlocksPerTransaction, 10u);
    EXPECT_EQ(transport.settings.configBlocksPerTransaction, 8u);
    EXPECT_EQ(messages, std::vector<std::string>{"Enable Bulk blocks in transaction"});

    // Polling, another protocol or an old library keep single blocks.
    for (int variant = 0; variant < 3; ++variant) {
        // A fresh object is needed because transport already has bulk switched on. Variant 0
        // clears attention, variant 1 changes the protocol and variant 2 lowers the library build
        // from 77 to 32.
        RMIFuncs other(&errors);
        other.identity = transport.identity;
        other.settings.active.attention = variant == 0 ? 0 : 1;
        if (variant == 1) other.settings.active.protocol = kProtocolSpi;
        if (variant == 2) other.identity.libraryBuild = 32;
        other.DecideBulkTransfer();
        EXPECT_FALSE(other.settings.bulk) << variant;
    }
}

TEST(RegisterMapTest, BootIdDigitsAndTheTwoMaps) {
    EXPECT_EQ(BootloaderVersion('5'), 5);
    EXPECT_EQ(BootloaderVersion('0'), 0);
    EXPECT_EQ(BootloaderVersion('9'), 9);
    // 0x3A and 0x2F are the neighbours of '9' and '0' in ASCII.
    EXPECT_EQ(BootloaderVersion(0x3A), -1);
    EXPECT_EQ(BootloaderVersion(0x2F), -1);
    PdtEntry f01{0x00, 0x15, 0x16, 0x18, 1, 0x01};
    PdtEntry f34{0x20, 0x00, 0x2F, 0x30, 1, 0x34};
    RegisterMap map;
    PlaceQueryRegisters(map, f01, f34, 5);
    PlaceDataRegisters(map, f01, f34, 5, 64);
    EXPECT_EQ(map.flashProperties, 0x22);
    EXPECT_EQ(map.blockSize, 0x23);
    EXPECT_EQ(map.blockData, 0x32);
    // In version 5 the command register follows the block data, so its address depends on the
    // block size: 0x32 + 64 = 0x72.
    EXPECT_EQ(map.flashCommand, 0x30 + 2 + 64);
    EXPECT_EQ(map.flashStatus, map.flashCommand);
    EXPECT_EQ(map.productId, 11);
    EXPECT_EQ(map.buildId, 18);
    PlaceQueryRegisters(map, f01, f34, 6);
    PlaceDataRegisters(map, f01, f34, 6, 64);
    EXPECT_EQ(map.flashProperties, 0x21);
    EXPECT_EQ(map.blockSize, 0x22);
    EXPECT_EQ(map.blockData, 0x31);
    EXPECT_EQ(map.flashCommand, 0x32);
    EXPECT_EQ(map.flashStatus, 0x33);
}

TEST(RegisterMapTest, StatusCodesAndNames) {
    // Version 5 takes the code from the upper four bits, so 0x20 and 0x2F both give 2. In version
    // 6, 0xA8 loses its top bit and leaves 0x28.
    EXPECT_EQ(FlashStatusCode(0x20, 5), 2);
    EXPECT_EQ(FlashStatusCode(0x2F, 5), 2);
    EXPECT_EQ(FlashStatusCode(0xA8, 6), 0x28);
    EXPECT_STREQ(FlashStatusName(2, false), "flash programming not enabled");
    EXPECT_STREQ(FlashStatusName(2, true), "bad command");
    EXPECT_STREQ(FlashStatusName(7, true), "device has been reset");
    EXPECT_STREQ(FlashStatusName(8, false), "unknown status");
    EXPECT_STREQ(FlashStatusName(63, true), "unknown status");
    EXPECT_STREQ(FlashCommandName(15), "flash enable");
    EXPECT_STREQ(FlashCommandName(9), "erase BL config");
    EXPECT_STREQ(FlashCommandName(16), "undefined");
}

}  // namespace
}  // namespace rovindel::test
