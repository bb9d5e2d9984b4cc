// The bootloader configuration area's entry walk: entry sizes by header, the
// free space, a full area, and corrupt entries whose header, size word or end
// lie past the area; appending with signed free bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rovindel/flash/config/bootloader_entries.h"

namespace rovindel::test {
namespace bootloader_entries_test {

BootloaderConfigBuffer BufferOf(std::vector<uint8_t> bytes) {
    BootloaderConfigBuffer buffer;
    buffer.capacity = static_cast<uint32_t>(bytes.size());
    buffer.data = std::move(bytes);
    buffer.blockSize = 16;
    return buffer;
}

TEST(BootloaderEntryTest, SizesFollowTheHeader) {
    struct Case {
        uint16_t header, following;
        uint32_t bytes;
    };
    for (const Case& c : {Case{0x0001, 0, 4}, Case{0x0201, 0, 8}, Case{0x100A, 0, 4}, Case{0x200B, 0, 8},
                          Case{0x3001, 0, 8}, Case{0xE001, 0, 32}, Case{0xF001, 0, 4}, Case{0xF001, 3, 12},
                          Case{0xF201, 3, 12}, Case{0xF001, 0xFFFF, 0x20004}}) {
        EXPECT_EQ(BootloaderEntryBytes(c.header, c.following), c.bytes) << std::hex << c.header;
    }
}

TEST(BootloaderEntryTest, TheWalkFindsTheFreeSpaceOrAFullArea) {
    // An entry 0x100A (4 bytes), one 0xF001 with 2 more words (8 bytes), then free space.
    BootloaderConfigBuffer buffer = BufferOf({0x0A, 0x10, 0x01, 0x00, 0x01, 0xF0, 0x02, 0x00, 0xAA, 0xBB, 0xCC, 0xDD,
                                              0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(WalkBootloaderEntries(buffer), EntryWalk::kFree);
    EXPECT_EQ(buffer.used, 12u);
    // A header whose low byte is 0 is free space, whatever its high byte.
    buffer.data[13] = 0x55;
    EXPECT_EQ(WalkBootloaderEntries(buffer), EntryWalk::kFree);
    EXPECT_EQ(buffer.used, 12u);
    BootloaderConfigBuffer full = BufferOf({0x0A, 0x10, 0x01, 0x00, 0x0B, 0x10, 0x02, 0x00});
    EXPECT_EQ(WalkBootloaderEntries(full), EntryWalk::kFull);
    EXPECT_EQ(full.used, 8u);
}

TEST(BootloaderEntryTest, CorruptEntriesNeverReadPastTheArea) {
    // A size word that would lie past the end, an entry running past it.
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>{0x0A, 0x10, 0x01, 0x00, 0x01, 0xF0},
          std::vector<uint8_t>{0x0A, 0x10, 0x01, 0x00, 0x01, 0xF0, 0xFF, 0xFF},
          std::vector<uint8_t>{0x01, 0x30, 0x00, 0x00, 0x00, 0x00}}) {
        BootloaderConfigBuffer buffer = BufferOf(bytes);
        EXPECT_EQ(WalkBootloaderEntries(buffer), EntryWalk::kCorrupt) << bytes.size();
    }
    // A capacity beyond the data held is walked only as far as the data goes.
    BootloaderConfigBuffer shortData = BufferOf({0x0A, 0x10, 0x01, 0x00});
    shortData.capacity = 64;
    EXPECT_EQ(WalkBootloaderEntries(shortData), EntryWalk::kFull);
    EXPECT_EQ(shortData.used, 4u);
}

TEST(BootloaderEntryTest, AppendingTakesTheFreeBytesBelowZeroWhenAnEntryDoesNotFit) {
    BootloaderConfigBuffer buffer = BufferOf(std::vector<uint8_t>(8, 0));
    buffer.data[0] = 0x0A;
    buffer.data[1] = 0x10;
    ASSERT_EQ(WalkBootloaderEntries(buffer), EntryWalk::kFree);
    ASSERT_EQ(buffer.used, 4u);
    int64_t freeBytes = int64_t{buffer.capacity} - buffer.used;
    EXPECT_TRUE(AppendBootloaderEntry(buffer, kHidRevisionIdEntry, 0x1234, freeBytes));
    EXPECT_EQ(freeBytes, 0);
    EXPECT_FALSE(AppendBootloaderEntry(buffer, kHidProductIdEntry, 0x5678, freeBytes));
    EXPECT_EQ(freeBytes, -4);
    EXPECT_EQ(buffer.data, (std::vector<uint8_t>{0x0A, 0x10, 0x00, 0x00, 0x0B, 0x10, 0x34, 0x12}));
    EXPECT_EQ(buffer.appendStart, 4u);
    EXPECT_EQ(buffer.appendLength, 4u);
}

}  // namespace bootloader_entries_test
}  // namespace rovindel::test
