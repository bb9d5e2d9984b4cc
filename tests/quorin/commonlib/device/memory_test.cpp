/*
 * Exercises the in-memory device, whose 16-bit addresses are split into 256-byte pages, and the
 * null device, which refuses every transfer. The Read helper wraps a byte vector in a request, and
 * the tests compare the bytes and result codes that come back. Transfers succeed only between
 * open() and close(). The two flags of the record decide whether HID calls work and whether the
 * device starts in its bootloader.
 */
#include "quorin/commonlib/device/memory.h"

#include <gtest/gtest.h>

#include <vector>

#include "quorin/commonlib/device/null.h"

namespace commonlib {
namespace memory_test {

// The vector's size is the transfer length, so callers size it first; the cast would cut a size
// above 65535.
Result Read(Device& device, uint16_t address, std::vector<uint8_t>& bytes) {
    RegisterRequest request{address, static_cast<uint16_t>(bytes.size()), bytes.data()};
    return device.read(&request, 100);
}

TEST(MemoryDeviceTest, EachPageNamesItsFunctionInOnePdtEntry) {
    MemoryDevice device(MemoryProtocol(false, false));
    ASSERT_TRUE(device.open().ok());
    std::vector<uint8_t> entry(6);
    // Page 5's entry starts at 0xE9: query base 0x00, command 0x10, control 0x20, data 0x30, no
    // interrupt sources, and function 0x05, the same as the page number.
    ASSERT_TRUE(Read(device, 0x05E9, entry).ok());
    EXPECT_EQ(entry, (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x00, 0x05}));
    std::vector<uint8_t> edges(2);
    // 0xE2 still has the page's fill, its own number 0x07, while 0xE3, six below 0xE9, is where a
    // next entry would start and reads 0.
    ASSERT_TRUE(Read(device, 0x07E2, edges).ok());
    EXPECT_EQ(edges, (std::vector<uint8_t>{0x07, 0x00}));
    std::vector<uint8_t> status(1);
    ASSERT_TRUE(Read(device, 0x0130, status).ok());
    EXPECT_EQ(status[0], 0x01);  // no bootloader flag: the page's own fill
}

TEST(MemoryDeviceTest, TheBootloaderFlagSetsDeviceStatusAndFlashStatusUntilAReset) {
    MemoryDevice device(MemoryProtocol(false, true));
    ASSERT_TRUE(device.open().ok());
    std::vector<uint8_t> status(1);
    ASSERT_TRUE(Read(device, 0x0130, status).ok());
    EXPECT_EQ(status[0], 0x40);
    ASSERT_TRUE(Read(device, 0x3433, status).ok());
    EXPECT_EQ(status[0], 0x80);
    // A write to F01's command register without the reset bit changes nothing.
    std::vector<uint8_t> command{0x00, 0x00};
    // Two bytes from 0x010F cover 0x010F and 0x0110. With the command base at 0x10, the second
    // byte is the one that lands on the command register, so the device has to find the reset bit
    // inside a longer write.
    RegisterRequest nothing{0x010F, 2, command.data()};
    ASSERT_TRUE(device.write(&nothing, 100).ok());
    ASSERT_TRUE(Read(device, 0x0130, status).ok());
    EXPECT_EQ(status[0], 0x40);
    // The reset restarts it in its firmware.
    command = {0x00, 0x01};
    RegisterRequest reset{0x010F, 2, command.data()};
    ASSERT_TRUE(device.write(&reset, 100).ok());
    ASSERT_TRUE(Read(device, 0x0130, status).ok());
    EXPECT_EQ(status[0], 0x00);
    ASSERT_TRUE(Read(device, 0x3433, status).ok());
    EXPECT_EQ(status[0], 0x00);
}

TEST(MemoryDeviceTest, TransfersStayOnTheirPageAndReadBackWhatWasWritten) {
    MemoryDevice device(MemoryProtocol(false, false));
    ASSERT_TRUE(device.open().ok());
    std::vector<uint8_t> four(4, 0xAA);
    // Four bytes from 0x01FE would end at 0x0201, on page 2, so the whole transfer is refused
    // rather than shortened.
    const Result crossing = Read(device, 0x01FE, four);
    EXPECT_EQ(crossing.code, 4);
    EXPECT_STREQ(crossing.message, "index is out of bound");
    EXPECT_EQ(four, std::vector<uint8_t>(4, 0xAA));  // nothing copied

    std::vector<uint8_t> bytes{1, 2, 3, 4};
    // 0x12FC to 0x12FF are the last four bytes of page 0x12, so a bound check that is off by one
    // would fail here.
    RegisterRequest write{0x12FC, 4, bytes.data()};
    ASSERT_TRUE(device.write(&write, 100).ok());
    std::vector<uint8_t> back(4);
    ASSERT_TRUE(Read(device, 0x12FC, back).ok());
    EXPECT_EQ(back, bytes);
}

TEST(MemoryDeviceTest, RequestsAreCheckedBeforeTheOpenFlag) {
    MemoryDevice device(MemoryProtocol(false, false));
    uint8_t byte = 0;
    struct Case {
        RegisterRequest* request;
        int32_t code;
    };
    RegisterRequest noBuffer{0x0010, 1, nullptr};
    RegisterRequest empty{0x0010, 0, &byte};
    RegisterRequest fine{0x0010, 1, &byte};
    // The codes show the order of the checks: a null request or buffer gives 1, then length 0
    // gives 6, and only a well-formed request reaches the closed check and gives 3.
    for (const Case& c : {Case{nullptr, 1}, Case{&noBuffer, 1}, Case{&empty, 6}, Case{&fine, 3}}) {
        EXPECT_EQ(device.read(c.request, 100).code, c.code);
        EXPECT_EQ(device.write(c.request, 100).code, c.code);
    }
    EXPECT_STREQ(device.read(&fine, 100).message, "device is opened while attempting to access it");
    ASSERT_TRUE(device.open().ok());
    EXPECT_TRUE(device.read(&fine, 100).ok());
    ASSERT_TRUE(device.close().ok());
    EXPECT_EQ(device.read(&fine, 100).code, 3);
}

TEST(MemoryDeviceTest, HidCallsNeedTheHidFlag) {
    MemoryDevice plain(MemoryProtocol(false, false));
    uint16_t vendor = 0, product = 0, version = 0;
    EXPECT_FALSE(plain.isHid());
    EXPECT_TRUE(plain.isRmiModeOn());
    for (const Result& result : {plain.reopen(), plain.setRmiMode(true), plain.getHidAttributes(vendor, product, version)}) {
        EXPECT_EQ(result.code, 12);
        EXPECT_STREQ(result.message, "device firmware does not support");
    }

    MemoryDevice hid(MemoryProtocol(true, false));
    EXPECT_TRUE(hid.isHid());
    EXPECT_FALSE(hid.isRmiModeOn());
    EXPECT_TRUE(hid.reopen().ok());
    EXPECT_TRUE(hid.isRmiModeOn());
    EXPECT_TRUE(hid.setRmiMode(false).ok());
    EXPECT_FALSE(hid.isRmiModeOn());
    ASSERT_TRUE(hid.getHidAttributes(vendor, product, version).ok());
    EXPECT_EQ(vendor, 0x1234);
    EXPECT_EQ(product, 0x5678);
    EXPECT_EQ(version, 0x9ABC);
    EXPECT_EQ(hid.bootloaderEntryDelay(), 1u);
    EXPECT_EQ(hid.resetDelay(), 1u);
    // The device was built from a temporary record that is gone by now, so this read needs the
    // device to hold its own copy.
    auto& protocol = static_cast<MemoryProtocol&>(hid.getProtocol());
    EXPECT_TRUE(protocol.hid);
}

TEST(NullDeviceTest, RefusesEverythingWithNullPointer) {
    NullDevice device;
    uint8_t byte = 0;
    RegisterRequest request{0, 1, &byte};
    uint16_t a = 0, b = 0, c = 0;
    for (const Result& result : {device.open(), device.close(), device.read(&request, 1), device.write(&request, 1),
                                 device.reopen(), device.setRmiMode(true), device.getHidAttributes(a, b, c)}) {
        EXPECT_EQ(result.code, 1);
        EXPECT_STREQ(result.message, "nullPointer");
    }
    EXPECT_EQ(device.bootloaderEntryDelay(), 1u);
    EXPECT_EQ(device.resetDelay(), 1u);
    EXPECT_FALSE(device.isHid());
    EXPECT_TRUE(device.isRmiModeOn());
    EXPECT_FALSE(device.getProtocol().supported);
}

}  // namespace
}  // namespace commonlib
