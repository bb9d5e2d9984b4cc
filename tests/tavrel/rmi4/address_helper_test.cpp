/*
 * Checks lookups in a discovered register map: by function, kind and register number, by address,
 * and by walking through all registers. Most tests build the same small map with SampleMap() and
 * put an AddressHelper on top; the helper refers to that map and does not copy it, so the map has
 * to outlive it. The tests also fix how each lookup reports a failure: a missing function throws
 * where an address is asked for, a missing register gives 0xFFFF, and an unknown address gives an
 * empty name and size 0.
 */
#include "tavrel/rmi4/address_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_fixture.h"
#include "tavrel/rmi4/exception.h"

namespace address_helper_test {

using namespace RMI4::Discovery;
using rmi4_test::BuildMap;

// Runs the call and gives the text of the exception, checking its code on the way. When nothing is
// thrown the result is a text that equals no expected message, so the comparison fails. Exceptions
// of other types pass through to the test framework.
std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& error) {
        EXPECT_EQ(error.Code(), 4096);
        return error.what();
    }
    return "(nothing thrown)";
}

// F01 with query 18, a replicated data 1, a packet and a packet group, and F12.
std::unique_ptr<Description::Functions> SampleMap() {
    // Each row gives function, kind, a letter for the register's form, number, address and, where
    // needed, sizes. Kinds 0, 1 and 2 are query, data and control. The {3} of the replicated data
    // 1 means three instances, at 0x0020 to 0x0022; the {2, 0, 2} of F12 data 15 are the sizes of
    // its sub-packets, the middle one empty.
    auto root = BuildMap({
        {0x01, 0, 'r', 0, 0x0010},
        {0x01, 0, 'r', 18, 0x0011},
        {0x01, 0, 'p', 45, 0x0012, {7}},
        {0x01, 1, 'x', 1, 0x0020, {3}},
        {0x12, 1, 'g', 15, 0x0030, {2, 0, 2}},
        {0x12, 2, 'r', 0, 0x0040},
    });
    return root;
}

TEST(AddressHelperTest, LooksRegistersUpByCoordinates) {
    auto root = SampleMap();
    AddressHelper helper(*root);
    // The helper hands back the very map it was given, not a copy.
    EXPECT_EQ(&helper.GetFunctions(), root.get());
    EXPECT_TRUE(helper.HasFunction(0x01));
    EXPECT_FALSE(helper.HasFunction(0x1A));
    EXPECT_TRUE(helper.HasRegister(1, 0, 18));
    EXPECT_EQ(helper.GetRegisterAddress(1, 0, 18), 0x0011);
    EXPECT_EQ(helper.GetRegisterAddress(1, 1, 1), 0x0020);
    // The function exists but not the register: no exception, just the marker 0xFFFF.
    EXPECT_FALSE(helper.HasRegister(1, 0, 19));
    EXPECT_EQ(helper.GetRegisterAddress(1, 0, 19), 0xFFFF);
    // A kind outside 0 to 3.
    EXPECT_FALSE(helper.HasRegister(1, 4, 18));
    EXPECT_EQ(helper.GetRegisterAddress(1, 4, 18), 0xFFFF);
    EXPECT_EQ(helper.GetReplicatedRegisterAddress(1, 4, 1, 0), 0xFFFF);

    // Three instances, so the indexes 0 to 2 exist and 3 does not.
    EXPECT_TRUE(helper.HasRegisterIndex(1, 1, 1, 0));
    EXPECT_TRUE(helper.HasRegisterIndex(1, 1, 1, 2));
    EXPECT_FALSE(helper.HasRegisterIndex(1, 1, 1, 3));
    EXPECT_FALSE(helper.HasRegisterIndex(1, 0, 18, 0));  // not replicated
    EXPECT_FALSE(helper.HasRegisterIndex(0x1A, 1, 1, 0));
    // The instance index is added to the first address: 0x0020 + 2 = 0x0022.
    EXPECT_EQ(helper.GetReplicatedRegisterAddress(1, 1, 1, 2), 0x0022);
    EXPECT_EQ(helper.GetReplicatedRegisterAddress(1, 0, 18, 0), 0xFFFF);
    EXPECT_EQ(helper.GetReplicatedRegisterAddress(1, 0, 99, 0), 0xFFFF);
    // Two kinds of failure: a register that is not replicated, or absent, gives 0xFFFF, while an
    // index past the last instance of a replicated one throws.
    EXPECT_EQ(ThrownText([&] { helper.GetReplicatedRegisterAddress(1, 1, 1, 3); }),
              "Discovery exception: Can't find next");
}

TEST(AddressHelperTest, AMissingFunctionThrowsWithItsNumberInHex) {
    auto root = SampleMap();
    AddressHelper helper(*root);
    const std::string text = "Discovery exception: Can't find function # 0x1a";
    EXPECT_EQ(ThrownText([&] { helper.GetRegisterAddress(0x1A, 0, 0); }), text);
    // Kind 9 is invalid as well, but the missing function is reported first.
    EXPECT_EQ(ThrownText([&] { helper.GetRegisterAddress(0x1A, 9, 0); }), text);
    EXPECT_EQ(ThrownText([&] { helper.GetReplicatedRegisterAddress(0x1A, 1, 1, 0); }), text);
    EXPECT_EQ(ThrownText([&] { helper.GetInterruptMask(0x1A); }), text);
    EXPECT_EQ(ThrownText([&] { helper.GetFunctionVersion(0x1A); }), text);
    // The number is not padded: 0x05 reads "0x5".
    EXPECT_EQ(ThrownText([&] { helper.GetFunctionVersion(0x05); }), "Discovery exception: Can't find function # 0x5");
    // The Has functions answer false where the Get functions throw.
    EXPECT_FALSE(helper.HasRegister(0x1A, 0, 0));
}

TEST(AddressHelperTest, InterruptMaskAndVersionComeFromTheFunction) {
    Description::Functions root;
    // Create() puts the function into root itself, so its return value is not needed here.
    Description::Function::Create(root, "F12_2D", 0x12, 0x6, 2, 2);
    AddressHelper helper(root);
    EXPECT_EQ(helper.GetInterruptMask(0x12), 0x6u);
    EXPECT_EQ(helper.GetFunctionVersion(0x12), 2);
}

TEST(AddressHelperTest, DescribesTheRegisterAtAnAddress) {
    auto root = SampleMap();
    AddressHelper helper(*root);
    // The sub-index tells the form of the register: 255 plain, 254 a packet, 253 a packet group,
    // and otherwise the instance of a replicated register. The size is the bytes of a packet or
    // the number of sub-packets of a group, empty ones included (3 for {2, 0, 2}), and 0 for the
    // others.
    struct Case {
        uint16_t address;
        const char* name;
        uint8_t function, kind, reg, subIndex;
        int size;
    };
    const Case cases[] = {
        {0x0011, "F01_RMI_QUERY18", 0x01, 0, 18, 255, 0},
        {0x0012, "F01_RMI_QUERY45/00", 0x01, 0, 45, 254, 7},
        {0x0021, "F01_RMI_DATA01.01", 0x01, 1, 1, 1, 0},
        {0x0030, "F12_2D_DATA15", 0x12, 1, 15, 253, 3},
        {0x0040, "F12_2D_CTRL00", 0x12, 2, 0, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(helper.GetRegisterName(c.address), c.name);
        uint8_t function = 0, kind = 0, reg = 0, subIndex = 0;
        ASSERT_TRUE(helper.GetRegisterInfo(c.address, function, kind, reg, subIndex));
        EXPECT_EQ(function, c.function);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(reg, c.reg);
        EXPECT_EQ(subIndex, c.subIndex);
        EXPECT_EQ(helper.GetRegisterSize(c.address), c.size);
    }
    uint8_t function = 7, kind = 7, reg = 7, subIndex = 7;
    // An address between or after the registers is no error: the answers are false, an empty name
    // and 0.
    EXPECT_FALSE(helper.GetRegisterInfo(0x0050, function, kind, reg, subIndex));
    EXPECT_EQ(helper.GetRegisterName(0x0050), "");
    EXPECT_EQ(helper.GetRegisterSize(0x0050), 0);
}

TEST(AddressHelperTest, SubpacketSizesFillTheRequestedCount) {
    auto root = SampleMap();
    AddressHelper helper(*root);
    struct Case {
        uint16_t address;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {0x0030, {2, 0, 2, 0, 0}},
        {0x0012, {7, 0, 0, 0, 0}},
        {0x0011, {0, 0, 0, 0, 0}},
        {0x0050, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Filled with -1 so that a slot left unwritten would show; the unused ones must become 0.
        std::vector<int> sizes(5, -1);
        helper.GetSubpacketSizes(c.address, sizes.data(), sizes.size());
        EXPECT_EQ(sizes, c.sizes) << c.address;
    }
    // Room for two of the three sizes: the rest is cut off.
    std::vector<int> two(2, -1);
    helper.GetSubpacketSizes(0x0030, two.data(), two.size());
    EXPECT_EQ(two, (std::vector<int>{2, 0}));
    // A null buffer is accepted despite the count; returning is all that is tested.
    helper.GetSubpacketSizes(0x0030, nullptr, 5);
}

TEST(AddressHelperTest, IteratesEveryRegisterAndInstanceByAddress) {
    auto root = SampleMap();
    AddressHelper helper(*root);
    struct Seen {
        uint16_t address;
        uint8_t function, kind, reg, subIndex;
        // Compares all five members, as the whole sequence is compared below.
        bool operator==(const Seen&) const = default;
    };
    // Ascending addresses. The replicated register appears once for each instance, the packet and
    // the packet group once each.
    const std::vector<Seen> expected = {
        {0x0010, 1, 0, 0, 255},   {0x0011, 1, 0, 18, 255}, {0x0012, 1, 0, 45, 254}, {0x0020, 1, 1, 1, 0},
        {0x0021, 1, 1, 1, 1},     {0x0022, 1, 1, 1, 2},    {0x0030, 0x12, 1, 15, 253}, {0x0040, 0x12, 2, 0, 255},
    };
    // Twice: before any other lookup built the table, and after a reset.
    for (int round = 0; round < 2; ++round) {
        // The first round ran to the end, so without the reset the second would find nothing.
        if (round == 1) helper.ResetRegisterIteration();
        std::vector<Seen> seen;
        Seen one{};
        while (helper.NextRegister(one.address, one.function, one.kind, one.reg, one.subIndex)) seen.push_back(one);
        EXPECT_TRUE(seen == expected) << "round " << round;
    }
}

TEST(AddressHelperTest, ErrorTextsAndRecordedRegistersAreReadByIndex) {
    auto root = SampleMap();
    root->AddError("first");
    root->AddError("second");
    AddressHelper helper(*root);
    // Fatal, because the next check reads the entry with index 1.
    ASSERT_EQ(helper.GetErrorCount(), 2u);
    EXPECT_EQ(helper.GetErrorString(1), "second");
    // Index 2 equals the size and is the first one outside; the message names both numbers.
    EXPECT_EQ(ThrownText([&] { helper.GetErrorString(2); }),
              "Discovery exception: Can't access error string by index (index == 2; size ==2)");
    // This map has no recorded additions or removals, so index 0 is already outside in the two
    // checks below.
    EXPECT_EQ(helper.GetAddedRegisterCount(), 0u);
    EXPECT_EQ(helper.GetRemovedRegisterCount(), 0u);
    uint16_t address = 0;
    uint8_t function = 0, kind = 0, reg = 0, index = 0;
    EXPECT_EQ(ThrownText([&] { helper.GetAddedRegister(0, address, function, kind, reg, index); }),
              "Discovery exception: Can't access added register by index (index == 0; size ==0)");
    EXPECT_EQ(ThrownText([&] { helper.GetRemovedRegister(0, address); }),
              "Discovery exception: Can't access removed register by index (index == 0; size ==0)");
}

}  // namespace
