// The bootloader routines of each F34 version against a register image.
#include <gtest/gtest.h>

#include <string>

#include "image_device.h"
#include "quorin/rmi4/bootloader_routines.h"

namespace bootloader_routines_test {

using rmi4_image_device::AddFunction;
using rmi4_image_device::ImageDevice;

// F01 query 0x00, command 0x15, control 0x16, data 0x18; F34 of the given
// version with query 0x50, control 0x2F and data base `data`.
void Map(RmiFunctionMap& map, uint8_t version, uint16_t data = 0x0012) {
    // The addresses run query, command, control, data. F34 is added before F01, so the helpers
    // must find functions by number and not by position.
    AddFunction(map, 0x34, 0x0050, 0x0000, 0x002F, data, version);
    AddFunction(map, 0x01, 0x0000, 0x0015, 0x0016, 0x0018, 0);
}

// The block size is read from query base + 3, low byte first, here 0x0010. The control register
// then lies at data base + 2 + block size: 0x0012 + 2 + 0x10 = 0x0024.
TEST(BootloaderRoutines, VersionZeroCommandGoesIntoTheFlashControlRegisterAfterTheBlock) {
    ImageDevice device;
    RmiFunctionMap map;
    Map(map, 0);
    device.Put(0x0053, {0x10, 0x00});  // block size 16
    // A bit that is already set before the command. The routine must read the register and merge,
    // 0x80 | 0x0F = 0x8F, or the write would clear it.
    device.image[0x0024] = 0x80;
    quorin::RmiHelperImpl routines(&device, &map);
    const Result written = routines.writeFlashCommand(0x0F);
    ASSERT_TRUE(written.ok()) << written.code << " " << written.message;
    EXPECT_EQ(device.WrittenAt(0x0024), std::vector<uint8_t>{0x8F});
    uint16_t size = 0;
    ASSERT_TRUE(routines.readBlockSize(size).ok());
    EXPECT_EQ(size, 16);
    bool enabled = false;
    // Starts at a value the three status bits cannot give, so the 3 below must come from the read.
    uint8_t status = 0xFF;
    // 0xB0 is 1011 0000: the top bit says enabled, and the next three bits hold the status, (0xB0
    // >> 4) & 7 = 3.
    device.image[0x0024] = 0xB0;
    ASSERT_TRUE(routines.readFlashStatus(enabled, status).ok());
    EXPECT_TRUE(enabled);
    EXPECT_EQ(status, 3);
}

TEST(BootloaderRoutines, VersionZeroWritesNothingBackWhenTheControlReadFails) {
    ImageDevice device;
    RmiFunctionMap map;
    Map(map, 0);
    device.Put(0x0053, {0x10, 0x00});
    // The block size read still succeeds; only the read half of the read-and-merge fails. Without
    // the old value there is nothing to merge into, so no write may follow.
    device.failingReads = {0x0024};
    quorin::RmiHelperImpl routines(&device, &map);
    EXPECT_EQ(routines.writeFlashCommand(0x0F).code, 8);
    EXPECT_TRUE(device.WrittenAt(0x0024).empty());
}

TEST(BootloaderRoutines, ABlockSizeThatLeavesThePageIsRefused) {
    ImageDevice device;
    RmiFunctionMap map;
    Map(map, 0);
    // Block size 0xFFF0: 0x0012 + 2 + 0xFFF0 is 0x10004, which would wrap to 0x0004 in 16 bits and
    // hit an unrelated register. The refusal must therefore come before any write.
    device.Put(0x0053, {0xF0, 0xFF});
    quorin::RmiHelperImpl routines(&device, &map);
    EXPECT_EQ(routines.writeFlashCommand(0x0F).code, 4);
    bool enabled = false;
    uint8_t status = 0;
    EXPECT_EQ(routines.readFlashStatus(enabled, status).code, 4);
    EXPECT_TRUE(device.writes.empty());
}

TEST(BootloaderRoutines, VersionOneEntersWithTheIdAtDataOneAndTheCommandAtDataTwo) {
    ImageDevice device;
    RmiFunctionMap map;
    // With the data base at 0x0040, the two id bytes read from the query base go to 0x0041, the
    // command to 0x0042, and the status is read at 0x0043.
    Map(map, 1, 0x0040);
    device.Put(0x0050, {0x01, 0x36});
    // The controller enables programming once it gets the command.
    device.onWrite = [&device](uint16_t address, const std::vector<uint8_t>& bytes) {
        // The hook runs after the image took the bytes and before write returns, so the status
        // read that follows already finds the enabled bit.
        if (address == 0x0042 && bytes[0] == 0x0F) device.image[0x0043] = 0x80;
    };
    auto routines = quorin::createRmiHelper(&device, &map);
    ASSERT_TRUE(routines->enterBootloader().ok());
    EXPECT_EQ(device.WrittenAt(0x0041), (std::vector<uint8_t>{0x01, 0x36}));
    EXPECT_EQ(device.WrittenAt(0x0042), std::vector<uint8_t>{0x0F});
    // The entry counts only after the status was read back, so that read has to be the last
    // transfer.
    EXPECT_EQ(device.reads.back(), 0x0043);
    EXPECT_EQ(device.reopens, 0);

    // A controller that takes the commands but stays in its firmware.
    device.onWrite = nullptr;
    // The first entry left 0x80 here. Unless it is cleared, the second entry would read the old
    // bit and succeed.
    device.image[0x0043] = 0x00;
    const Result failed = routines->enterBootloader();
    EXPECT_EQ(failed.code, 1006);
    EXPECT_STREQ(failed.message, "device fails to enter bootloader mode");
}

TEST(BootloaderRoutines, VersionTwoWritesOneCommandBlockAndReopensAHidDevice) {
    ImageDevice device;
    // Being a HID device is what makes the entry re-open; version 1 above, on a device that is not
    // HID, must not.
    device.hid = true;
    RmiFunctionMap map;
    Map(map, 2, 0x0040);
    device.Put(0x0051, {0x35, 0x30});
    device.onWrite = [&device](uint16_t address, const std::vector<uint8_t>&) {
        // The hook adds its writes to the list that reopen() also uses, because the separate logs
        // cannot show the order between a write and a re-open.
        device.events.push_back("write");
        if (address == 0x0041) device.image[0x0040] = 0x80;
    };
    auto routines = quorin::createRmiHelper(&device, &map);
    ASSERT_NE(dynamic_cast<quorin::RmiHelperV7Impl*>(routines.get()), nullptr);
    ASSERT_TRUE(routines->enterBootloader().ok());
    // Eight bytes in a single transfer, closed by the two id bytes read from 0x0051. WrittenAt
    // gives the last write that starts at the address, so a block sent in pieces would come back
    // shorter.
    EXPECT_EQ(device.WrittenAt(0x0041), (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x35, 0x30}));
    EXPECT_EQ(device.events, (std::vector<std::string>{"write", "reopen"}));
    EXPECT_EQ(device.reads.back(), 0x0040);  // the status, after the re-open

    // A reset's result is the re-open's.
    device.reopenResult = commonlib::results::kNoDevice;
    EXPECT_EQ(routines->resetDevice().code, 10);
    EXPECT_EQ(device.WrittenAt(0x0015), std::vector<uint8_t>{0x01});
    device.hid = false;
    device.failingWrites = {0x0015};  // the controller may reset before it answers
    // The failed reset write is tolerated: the routine goes on to the device status, and the
    // image's zero at 0x0018 reads as firmware running.
    EXPECT_TRUE(routines->resetDevice().ok());
}

TEST(BootloaderRoutines, AResetCountsOnlyOnceTheDeviceStatusShowsTheFirmwareRunning) {
    for (uint8_t version : {0, 1, 2}) {
        SCOPED_TRACE(version);
        ImageDevice device;
        RmiFunctionMap map;
        Map(map, version, 0x0040);
        device.image[0x0018] = 0x45;  // bootloader, firmware check failed
        auto routines = quorin::createRmiHelper(&device, &map);
        // A controller whose firmware does not start comes back into its bootloader.
        const Result stays = routines->resetDevice();
        EXPECT_EQ(stays.code, 1005);
        EXPECT_STREQ(stays.message, "device UI/BL mode is confusing");
        EXPECT_EQ(device.WrittenAt(0x0015), std::vector<uint8_t>{0x01});
        // The verdict rests on a status read after the reset command and not on the success of the
        // command's write.
        EXPECT_EQ(device.reads.back(), 0x0018);
        // A status that cannot be read is no firmware running.
        device.failingReads = {0x0018};
        EXPECT_EQ(routines->resetDevice().code, 8);
        device.failingReads.clear();
        // The image changes no register by itself, so this hook plays the firmware start: a
        // command with bit 0 set clears the status. Before it is set, 0x45 stays and the reset is
        // refused.
        device.onWrite = [&device](uint16_t address, const std::vector<uint8_t>& bytes) {
            if (address == 0x0015 && (bytes[0] & 0x01) != 0) device.image[0x0018] = 0x00;
        };
        EXPECT_TRUE(routines->resetDevice().ok());
    }
}

TEST(BootloaderRoutines, MissingFunctionsAndVersionsGiveTheirCodes) {
    ImageDevice device;
    RmiFunctionMap empty;
    auto none = quorin::createRmiHelper(&device, &empty);
    EXPECT_EQ(dynamic_cast<quorin::RmiHelperV7Impl*>(none.get()), nullptr);
    EXPECT_EQ(none->enterBootloader().code, 7);
    EXPECT_EQ(none->resetDevice().code, 7);
    // The missing function is noticed from the map alone, before anything goes over the wire.
    EXPECT_TRUE(device.reads.empty());

    RmiFunctionMap v2;
    Map(v2, 2);
    // Built directly, because createRmiHelper would pick RmiHelperV7Impl for version 2. The plain
    // class must refuse a version it does not handle with code 12.
    quorin::RmiHelperImpl plain(&device, &v2);
    EXPECT_EQ(plain.writeFlashCommand(8).code, 12);
    bool enabled = false;
    uint8_t status = 0;
    EXPECT_EQ(plain.readFlashStatus(enabled, status).code, 12);
}

TEST(BootloaderRoutines, FlashStatusNames) {
    EXPECT_STREQ(quorin::FlashStatusName(0), "success");
    EXPECT_STREQ(quorin::FlashStatusName(7), "flash programming key incorrect");
    EXPECT_STREQ(quorin::FlashStatusName(9), "checksum failure");
    // Numbers without a name of their own fall back to "Reserved"; 10 is the first past the last
    // named one checked here, and 31 lies well beyond.
    EXPECT_STREQ(quorin::FlashStatusName(10), "Reserved");
    EXPECT_STREQ(quorin::FlashStatusName(31), "Reserved");
}

}  // namespace bootloader_routines_test
