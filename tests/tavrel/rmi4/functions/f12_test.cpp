// F12's register descriptors and the map built from them.

#include <gtest/gtest.h>

#include "tavrel/rmi4/functions/function_fixture.h"
#include "tavrel/rmi4/functions/sensing/processors.h"

namespace f12_test {

using namespace RMI4::Discovery;
using rmi4_test::FunctionRun;
using Read = rmi4_test::RecordingDevice::Read;

// One register as a descriptor states it: its number, its size in bytes and the indexes of the
// sub-packets present. Triple writes the size as a single byte, so keep it at 255 or below.
struct Described {
    int number;
    int size;
    std::vector<int> subpackets;
};

// The presence and structure registers describing these registers (ascending).
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> Triple(const std::vector<Described>& registers) {
    std::vector<uint8_t> bitmap;
    std::vector<uint8_t> structure;
    for (const Described& reg : registers) {
        // Register n is bit n % 8 of byte n / 8, so 12 is bit 4 of the second byte. The bitmap
        // grows only as far as the highest number needs.
        if (bitmap.size() <= static_cast<size_t>(reg.number / 8)) bitmap.resize(reg.number / 8 + 1, 0);
        bitmap[reg.number / 8] |= static_cast<uint8_t>(1 << (reg.number % 8));
        // The structure carries no register numbers. Its entries are paired with the set bits in
        // rising order, which is why the list must ascend.
        structure.push_back(static_cast<uint8_t>(reg.size));
        int last = 0;
        for (int sub : reg.subpackets) last = std::max(last, sub);
        // Sub-packet bits go seven to a byte, since the top bit says that another byte follows.
        // {0, 7} gives 0x81, 0x01, and an empty list still gives one zero byte.
        std::vector<uint8_t> bytes(static_cast<size_t>(last / 7 + 1), 0);
        for (int sub : reg.subpackets) bytes[static_cast<size_t>(sub / 7)] |= static_cast<uint8_t>(1 << (sub % 7));
        for (size_t i = 0; i + 1 < bytes.size(); ++i) bytes[i] |= 0x80;
        structure.insert(structure.end(), bytes.begin(), bytes.end());
    }
    // The presence register opens with the length of the structure, written here as one byte, so
    // the descriptions must come to 255 bytes or fewer. kQuery gives 24, 0xFF, 0x17.
    std::vector<uint8_t> presence = {static_cast<uint8_t>(structure.size())};
    presence.insert(presence.end(), bitmap.begin(), bitmap.end());
    return {presence, structure};
}

// Lays the triples out as queries 1-3, 4-6 and 7-9, each with the presence length, the presence
// register and the structure. Q0 = 0x01 announces them.
std::map<int, std::vector<uint8_t>> Values(const std::vector<Described>& query, const std::vector<Described>& control,
                                           const std::vector<Described>& data) {
    std::map<int, std::vector<uint8_t>> values = {{0, {0x01}}};
    int a = 1;
    for (const auto* registers : {&query, &control, &data}) {
        auto [presence, structure] = Triple(*registers);
        values[a] = {static_cast<uint8_t>(presence.size())};
        values[a + 1] = presence;
        values[a + 2] = structure;
        a += 3;
    }
    return values;
}

// The query descriptor also lists Q0 and the nine descriptor registers themselves, as 0 to 9.
// Number 11 is left out, so query 12 lands on address 11.
const std::vector<Described> kQuery = {{0, 1, {0}},  {1, 1, {0}},  {2, 1, {0}},  {3, 1, {0}}, {4, 1, {0}},
                                       {5, 1, {0}},  {6, 1, {0}},  {7, 1, {0}},  {8, 1, {0}}, {9, 1, {0}},
                                       {10, 1, {0}}, {12, 8, {0}}};

TEST(F12MapTest, DescriptorsGiveTheRegistersAndTheirSubpackets) {
    PDTF12Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, Values(kQuery, {{8, 15, {0, 1, 2, 3, 4}}, {9, 9, {0, 1}}, {20, 4, {0, 1, 3}}},
                                          {{1, 16, {0, 1}}, {6, 9, {0, 4}}, {15, 1, {0}}})));
    EXPECT_EQ(run.Query().substr(0, 16), "0g{1}@0 1g{1}@1 ");
    EXPECT_EQ(run.F().Query().Find(3)->Address(), 3);
    EXPECT_EQ(run.F().Query().Find(10)->Address(), 10);
    EXPECT_EQ(run.F().Query().Find(12)->Address(), 11);
    // An absent sub-packet shows as 0: control 20 lacks sub-packet 2 and gives {2,1,0,1}. Control
    // 9 adds up to 7 + 4 = 11 against a described size of 9; the sub-packet sizes stay as they are
    // and an error text is added.
    EXPECT_EQ(run.Control(), "8g{4,4,4,2,1}@0 9g{7,4}@1 20g{2,1,0,1}@2");
    EXPECT_EQ(run.Data(), "1g{8,8}@0 6g{5,0,0,0,4}@1 15g{1}@2");
    EXPECT_EQ(run.Command(), "");
    EXPECT_EQ(run.root->Errors(),
              (std::vector<std::string>{"Packet register (F12_2D_CTRL09) size mismatch (RMI4 spec size == 11; "
                                        "descriptor size == 9)"}));
    // Q0, then per triple: P, the presence register, the structure register.
    ASSERT_EQ(run.device.reads.size(), 10u);
    EXPECT_EQ(run.device.reads[1], (Read{1, 1}));
    // Three bytes: the structure length and the two bitmap bytes needed to reach register 12.
    EXPECT_EQ(run.device.reads[2], (Read{2, 3}));
}

TEST(F12MapTest, UnknownRegistersAreAddedWithAnErrorText) {
    PDTF12Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, Values(kQuery, {{16, 2, {0, 1}}, {18, 2, {0, 1, 2, 3, 5}}, {40, 3, {0}}},
                                          {{0, 1, {0}}, {1, 8, {0}}})));
    // Control 18's fifth present sub-packet is 5 at a size of 2: its size there is 3.
    EXPECT_EQ(run.Control(), "16g{1,1}@0 18g{10,10,10,2,0,3}@1 40g{3}@2");
    EXPECT_EQ(run.Data(), "0g{1}@0 1g{8}@1");
    // The number after $ is hexadecimal and is not that of the unknown register: control 16 is
    // reported with $12, or 18, the next one listed, and control 40, the last, with $100.
    EXPECT_EQ(run.root->Errors(),
              (std::vector<std::string>{
                  "During addition of new register # $12 found unknown RMI4 register (F12_2D_CTRL16)",
                  "Packet register (F12_2D_CTRL18) size mismatch (RMI4 spec size == 35; descriptor size == 2)",
                  "During addition of new register # $100 found unknown RMI4 register (F12_2D_CTRL40)",
                  "During addition of new register # $1 found unknown RMI4 register (F12_2D_DATA00)"}));
}

TEST(F12MapTest, SubpacketsBeyondTheTableTakeTheRestOfTheSize) {
    PDTF12Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, Values(kQuery, {{13, 14, {0, 1, 2}}, {14, 2, {0, 1, 2}}}, {{2, 1, {0}}})));
    // Control 13 has 14 bytes, of which the first two sub-packets take 1 + 9, so the third gets
    // the other 4. Control 14 has 2 against 1 + 2, which leaves -1 and becomes 0.
    EXPECT_EQ(run.Control(), "13g{1,9,4}@0 14g{1,2,0}@1");
    EXPECT_EQ(run.root->Errors(),
              (std::vector<std::string>{"Unrecognized subpacket register: F12_2D_CTRL13",
                                        "Packet register (F12_2D_CTRL14) size mismatch (RMI4 spec size == 3; "
                                        "descriptor size == 2)"}));
    EXPECT_EQ(run.root->Warnings(), std::vector<std::string>{"Sub-packet 2 of F12_2D_CTRL14 has size -1; taken as 0"});
}

TEST(F12MapTest, PresenceAndStructureEdgeCases) {
    RegisterDescriptors descriptors;
    const std::vector<uint8_t> presence = {0x0F, 0x07};
    EXPECT_EQ(RegisterDescriptors::StructureSize(presence), 15);
    // The length byte above says 15, but Parse works from the six bytes it is given.
    descriptors.Parse(presence, std::vector<uint8_t>{1, 0x01, 2, 0x81, 0x01, 3});
    ASSERT_EQ(descriptors.List().size(), 3u);
    EXPECT_EQ(descriptors.List()[1].size, 2);
    EXPECT_EQ(descriptors.List()[1].subpackets, (std::vector<int>{0, 7}));
    // The structure ended after the third size byte.
    EXPECT_EQ(descriptors.List()[2].size, 3);
    EXPECT_TRUE(descriptors.List()[2].subpackets.empty());
    // A 16-bit structure size after a zero byte; the bitmap then starts at byte 3.
    EXPECT_EQ(RegisterDescriptors::StructureSize(std::vector<uint8_t>{0x00, 0x34, 0x12, 0x01}), 0x1234);
    // An empty presence register reads as zeros.
    EXPECT_EQ(RegisterDescriptors::StructureSize(std::vector<uint8_t>{}), 0);
    // Parse replaces the earlier list: the three registers from the first call are gone.
    descriptors.Parse({}, {});
    EXPECT_TRUE(descriptors.List().empty());
}

TEST(F12MapTest, AnEmptyStructureHasNoThirdRegister) {
    PDTF12Processor processor;
    FunctionRun run;
    // Data has no registers either, so its presence register is the single byte 0 and its
    // structure is empty too. That accounts for the second of the two equal error texts.
    auto values = Values(kQuery, {}, {});
    values[4] = {0};  // P = 0: no presence bytes, so S = 0
    ASSERT_TRUE(run.Run(processor, values));
    // No register 6 in its place: register 7 follows 5. The query descriptors
    // still list 6 (and 9, missing the same way), which come as unknown registers.
    EXPECT_EQ(run.F().Query().Find(7)->Address(), run.F().Query().Find(5)->Address() + 1);
    EXPECT_EQ(run.F().Query().Find(6)->Address(), run.F().Query().Find(8)->Address() + 1);
    EXPECT_EQ(run.root->Errors(),
              (std::vector<std::string>{"Register descriptor structure is empty", "Register descriptor structure is empty",
                                        "During addition of new register # $a found unknown RMI4 register (F12_2D_QUERY06)",
                                        "During addition of new register # $a found unknown RMI4 register (F12_2D_QUERY09)"}));
}

TEST(F12MapTest, WithoutDescriptorsOnlyQuery0) {
    PDTF12Processor processor;
    FunctionRun run;
    ASSERT_TRUE(run.Run(processor, {{0, {0x00}}}));
    EXPECT_EQ(run.Query(), "0g{1}@0");
    EXPECT_EQ(run.Control(), "");
    EXPECT_EQ(run.Data(), "");
}

}  // namespace f12_test
