#include "tplxapi/model/smbus_command_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace smbus_command_table_test {

// What Map answers, as "code N new" or "code N known".
std::string Mapped(SmbusCommandTable& table, uint16_t address, uint32_t length) {
    auto mapping = table.Map(address, length);
    return "code " + std::to_string(mapping.code) + (mapping.isNew ? " new" : " known");
}

TEST(SmbusCommandTable, MapsFindsAndWrapsAfterEight) {
    SmbusCommandTable table;
    EXPECT_EQ(Mapped(table, 0x0400, 32), "code 0 new");
    EXPECT_EQ(Mapped(table, 0x0400, 32), "code 0 known");
    // Another length at the same address is another block.
    EXPECT_EQ(Mapped(table, 0x0400, 8), "code 1 new");
    for (uint16_t i = 2; i < 8; ++i) EXPECT_EQ(table.Map(static_cast<uint16_t>(0x1000 + i), 4).code, i);
    EXPECT_EQ(table.UsedEntries(), 8u);
    EXPECT_EQ(table.NextEntry(), 0u);
    // The ninth mapping takes code 0 over; the first block then needs a new code.
    EXPECT_EQ(Mapped(table, 0x2000, 4), "code 0 new");
    EXPECT_EQ(Mapped(table, 0x0400, 32), "code 1 new");
    uint8_t code = 0xFF;
    EXPECT_FALSE(table.Find(0x0400, 8, &code));  // code 1 now holds the 32-byte block
    EXPECT_TRUE(table.Find(0x0400, 32, &code));
    EXPECT_EQ(code, 1);
}

TEST(SmbusCommandTable, LengthWithLowByteZeroMatchesAnyLength) {
    SmbusCommandTable table;
    EXPECT_EQ(table.Map(0x0500, 256).code, 0);
    EXPECT_EQ(Mapped(table, 0x0500, 17), "code 0 known");
    EXPECT_TRUE(table.Map(0x0501, 17).isNew);
    EXPECT_EQ(Mapped(table, 0x0500, 0x300), "code 0 known");
}

TEST(SmbusCommandTable, ClearedEntriesNeverComeBackWithoutASetup) {
    SmbusCommandTable table;
    for (uint16_t i = 0; i < 5; ++i) table.Map(static_cast<uint16_t>(0x0100 * (i + 1)), 8);
    table.Clear();
    EXPECT_EQ(table.UsedEntries(), 0u);
    EXPECT_EQ(table.NextEntry(), 5u);
    // The next mapping lands at entry 5 and counts entries 0-5 as used again; the blocks mapped
    // before the clear still need their set-ups.
    EXPECT_EQ(table.Map(0x0900, 8).code, 5);
    EXPECT_EQ(table.UsedEntries(), 6u);
    EXPECT_EQ(Mapped(table, 0x0100, 8), "code 6 new");
}

TEST(SmbusCommandTable, ForgetDropsOnlyTheNamedMapping) {
    SmbusCommandTable table;
    table.Map(0x0100, 8);
    table.Map(0x0200, 8);
    table.Forget(1, 0x0300, 8);  // entry 1 holds another block: kept
    EXPECT_FALSE(table.Map(0x0200, 8).isNew);
    table.Forget(1, 0x0200, 8);
    EXPECT_TRUE(table.Map(0x0200, 8).isNew);
    EXPECT_FALSE(table.Map(0x0100, 8).isNew);
    table.Forget(200, 0x0100, 8);  // out of range: nothing
    EXPECT_FALSE(table.Map(0x0100, 8).isNew);
}

TEST(SmbusCommandTable, SharedBetweenThreads) {
    SmbusCommandTable table;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&table, t] {
            for (int i = 0; i < 2000; ++i) {
                auto mapping = table.Map(static_cast<uint16_t>(0x100 * t + i % 5), 1 + i % 32);
                EXPECT_LT(mapping.code, SmbusCommandTable::kEntries);
                if (i % 97 == 0) table.Clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_LE(table.UsedEntries(), SmbusCommandTable::kEntries);
    EXPECT_LT(table.NextEntry(), SmbusCommandTable::kEntries);
}

}  // namespace
