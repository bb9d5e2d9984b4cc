/*
 * Checks the tree that discovery fills: functions hold four register collections, and these hold
 * plain, packet and replicated registers. Trees come either from rows given to BuildMap or from
 * the Add methods, which take the address counter by reference and move it on for the next
 * register. The later tests take registers and chain instances out again and check what remains
 * linked. Limits are covered too: some bad counts leave an error text on the root, while
 * duplicates and addresses past 16 bits throw.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_fixture.h"
#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/util/iterators.h"

namespace description_test {

using namespace RMI4::Discovery::Description;
using rmi4_test::BuildMap;
using rmi4_test::Row;

// Follows the links from the given instance onward, so starting in mid-chain leaves out the
// earlier ones; null gives an empty list.
std::vector<std::string> ChainNames(ReplicatedRegister* first) {
    std::vector<std::string> names;
    for (ReplicatedRegister* at = first; at != nullptr; at = at->Next()) names.push_back(at->Name());
    return names;
}

// Kinds 0 to 3 give QUERY, DATA, CTRL and CMD. Numbers are padded to two digits but may take
// three, as in CTRL100. The 'p' row's register ends in /00 and a replicated one in its instance,
// such as .00, while the packet group has no suffix.
TEST(DescriptionTest, RegistersAreNamedByFunctionCollectionAndNumber) {
    auto root = BuildMap({
        {0x12, 0, 'r', 5, 0x0010},
        {0x54, 2, 'r', 100, 0x0020},
        {0x01, 0, 'p', 45, 0x0030, {4}},
        {0x12, 1, 'g', 15, 0x0040, {2, 0, 2}},
        {0x01, 3, 'r', 0, 0x0050},
        {0x01, 1, 'x', 1, 0x0060, {2}},
    });
    struct Case {
        uint8_t function;
        uint8_t kind;
        uint8_t number;
        const char* name;
    };
    const Case cases[] = {
        {0x12, 0, 5, "F12_2D_QUERY05"},     {0x54, 2, 100, "F54_ANALOG_CTRL100"},
        {0x01, 0, 45, "F01_RMI_QUERY45/00"}, {0x12, 1, 15, "F12_2D_DATA15"},
        {0x01, 3, 0, "F01_RMI_CMD00"},       {0x01, 1, 1, "F01_RMI_DATA01.00"},
    };
    for (const Case& c : cases) {
        Register* reg = root->Find(c.function)->Collection(c.kind)->Find(c.number);
        ASSERT_NE(reg, nullptr) << c.name;
        EXPECT_EQ(reg->Name(), c.name);
    }
    auto* first = static_cast<ReplicatedRegister*>(root->Find(0x01)->Data().Find(1));
    EXPECT_EQ(ChainNames(first), (std::vector<std::string>{"F01_RMI_DATA01.00", "F01_RMI_DATA01.01"}));
    // Instances share the register number and differ in address: 0x0060, then 0x0061.
    EXPECT_EQ(first->Next()->Number(), 1);
    EXPECT_EQ(first->Next()->Address(), 0x0061);
}

TEST(DescriptionTest, BuildersCountAddressesAndAddNothingForEmptyRanges) {
    Functions root;
    Function& f51 = Function::Create(root, "F51_CUSTOM", 0x51);
    RegisterCollection& query = f51.Query();
    uint16_t address = 0x0100;
    // Both ends are included: 0 to 3 makes four registers and moves the counter from 0x0100 to
    // 0x0104.
    query.AddRegisterRange(0, 3, address);
    EXPECT_EQ(address, 0x0104);
    // "4 to Q0 - 1" with Q0 = 0 and with Q0 = 4: nothing, the counter stays.
    query.AddRegisterRange(4, 0 - 1, address);
    query.AddRegisterRange(4, 4 - 1, address);
    EXPECT_EQ(query.GetRegisters().size(), 4u);
    EXPECT_EQ(address, 0x0104);
    // A replicated register of 0 instances is not added at all.
    EXPECT_EQ(query.AddReplicated(9, address, 0), nullptr);
    EXPECT_EQ(query.Find(9), nullptr);
    EXPECT_EQ(address, 0x0104);
    // The whole 8-bit range by count: 256 registers, no wrap.
    RegisterCollection& control = f51.Control();
    uint16_t controlAddress = 0x0200;
    control.AddRegisterRange(0, 255, controlAddress);
    EXPECT_EQ(control.GetRegisters().size(), 256u);
    EXPECT_EQ(control.GetRegisters().rbegin()->second->Name(), "F51_CUSTOM_CTRL255");
    EXPECT_EQ(controlAddress, 0x0300);
    // Empty ranges and zero instances are normal results of a query, so they leave no error text.
    EXPECT_TRUE(root.Errors().empty());
}

// An oversized count must not be cut down to 8 bits, where 256 would become 0. The register is
// left out with an error text, but the counter still moves by the full count, here from 0x0010 to
// 0x0110.
TEST(DescriptionTest, CountsAboveWhatAFieldHoldsGiveAnErrorTextNotAShrink) {
    Functions root;
    Function& f34 = Function::Create(root, "F34_FLASH", 0x34);
    uint16_t address = 0x0010;
    // A block size of 256 as an instance count.
    EXPECT_EQ(f34.Data().AddReplicated(2, address, 256), nullptr);
    EXPECT_EQ(f34.Data().Find(2), nullptr);
    EXPECT_EQ(address, 0x0110);  // later registers keep their addresses
    ASSERT_EQ(root.Errors().size(), 1u);
    EXPECT_EQ(root.Errors()[0], "Can't add F34_FLASH_DATA02 with 256 instances: at most 253");

    ReplicatedRegister* longest = f34.Data().AddReplicated(3, address, 253);
    ASSERT_NE(longest, nullptr);
    // With 253 instances, the longest chain allowed, the suffixes run from .00 to .252.
    EXPECT_EQ(RMI4::Discovery::Util::InstanceCount(*longest), 253);
    EXPECT_EQ(RMI4::Discovery::Util::LastInstance(*longest).Name(), "F34_FLASH_DATA03.252");

    uint16_t queryAddress = 0x0020;
    f34.Query().AddRegisterRange(250, 300, queryAddress);
    // The whole range is refused, even 250 to 255, which would fit. The counter still moves by 300
    // - 250 + 1 = 51.
    EXPECT_TRUE(f34.Query().GetRegisters().empty());
    EXPECT_EQ(queryAddress, 0x0020 + 51);
    ASSERT_EQ(root.Errors().size(), 2u);
    EXPECT_EQ(root.Errors()[1], "Can't add registers 250 to 300 to F34_FLASH_QUERY: register numbers end at 255");

    uint16_t top = 0xFFFE;
    // Three instances from 0xFFFE would need 0x10000, which a 16-bit address cannot hold. Unlike a
    // count that is too large, this throws and leaves the counter where it was.
    EXPECT_THROW(f34.Command().AddReplicated(0, top, 3), RMI4::Discovery::Exception);
    EXPECT_EQ(top, 0xFFFE);
    EXPECT_TRUE(f34.Command().GetRegisters().empty());
}

// The duplicate must be found before anything changes, so after each throw the counter is still
// 0x0020 and the first register keeps its address.
TEST(DescriptionTest, DuplicateNumbersThrowAndLeaveTheTreeUnchanged) {
    auto root = BuildMap({{0x01, 0, 'r', 0, 0x0010}});
    Function& f01 = *root->Find(0x01);
    uint16_t address = 0x0020;
    try {
        f01.Query().AddRegister(0, address);
        FAIL();
    } catch (const RMI4::Discovery::Exception& error) {
        EXPECT_STREQ(error.what(),
                     "Discovery exception: Can't replace already existed register # F01_RMI_QUERY00 in function F01_RMI");
        EXPECT_EQ(error.Code(), 4096);
    }
    EXPECT_EQ(address, 0x0020);
    EXPECT_EQ(f01.Query().GetRegisters().size(), 1u);
    EXPECT_EQ(f01.Query().Find(0)->Address(), 0x0010);
    EXPECT_THROW(f01.Query().AddReplicated(0, address, 3), RMI4::Discovery::Exception);
    EXPECT_EQ(address, 0x0020);
    try {
        // Functions are told apart by number, so a different name does not help.
        Function::Create(*root, "F01_OTHER", 0x01);
        FAIL();
    } catch (const RMI4::Discovery::Exception& error) {
        EXPECT_STREQ(error.what(), "Discovery exception: Can't replace already existed func # F01_OTHER");
    }
    EXPECT_EQ(root->GetFunctions().size(), 1u);
    EXPECT_EQ(root->Find(0x01)->Name(), "F01_RMI");
}

// Each chain has its own last-instance pointer, which starts as null and is moved on by the call,
// while both share one address counter. Register 3 therefore gets 0x0103, 0x0105 and 0x0107,
// register 4 the addresses between and after them, and six calls end at 0x0109.
TEST(DescriptionTest, NextInstancesOfTwoRegistersInterleave) {
    Functions root;
    Function& f1a = Function::Create(root, "F1A_0D", 0x1A);
    uint16_t address = 0x0103;
    ReplicatedRegister* last3 = nullptr;
    ReplicatedRegister* last4 = nullptr;
    for (int i = 0; i < 3; ++i) {
        f1a.Control().AddNextInstance(last3, 3, address);
        f1a.Control().AddNextInstance(last4, 4, address);
    }
    EXPECT_EQ(address, 0x0109);
    auto* first3 = static_cast<ReplicatedRegister*>(f1a.Control().Find(3));
    auto* first4 = static_cast<ReplicatedRegister*>(f1a.Control().Find(4));
    std::vector<uint16_t> addresses;
    for (ReplicatedRegister* at = first3; at; at = at->Next()) addresses.push_back(at->Address());
    EXPECT_EQ(addresses, (std::vector<uint16_t>{0x0103, 0x0105, 0x0107}));
    EXPECT_EQ(first4->Address(), 0x0104);
    EXPECT_EQ(ChainNames(first4), (std::vector<std::string>{"F1A_0D_CTRL04.00", "F1A_0D_CTRL04.01", "F1A_0D_CTRL04.02"}));
    EXPECT_EQ(last4->Name(), "F1A_0D_CTRL04.02");
}

TEST(DescriptionTest, PacketGroupSizeIsTheSumOfItsSubpackets) {
    auto root = BuildMap({{0x12, 1, 'g', 15, 0x0040, {2, 0, 2}}});
    auto* group = dynamic_cast<PacketGroupRegister*>(root->Find(0x12)->Data().Find(15));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetSize(), 4);
    // The subpacket of size 0 adds nothing to the sum but keeps its place in the list.
    EXPECT_EQ(group->Subpackets(), (std::vector<int>{2, 0, 2}));
}

TEST(DescriptionTest, RegisterOneIsFoundOrNamedInTheErrorAndRemoved) {
    auto root = BuildMap({{0x01, 1, 'x', 1, 0x0010, {2}}});
    Function& f01 = *root->Find(0x01);
    EXPECT_EQ(f01.Data().FindRegister1().Name(), "F01_RMI_DATA01.00");
    try {
        f01.Control().FindRegister1();
        FAIL();
    } catch (const RMI4::Discovery::Exception& error) {
        EXPECT_STREQ(error.what(), "Discovery exception: Can't find F01_RMI_CTRL01 register ");
    }
    f01.Data().RemoveRegister1();
    // Control has no register 1. Finding it throws, but removing it does nothing.
    f01.Control().RemoveRegister1();
    EXPECT_EQ(f01.Data().Find(1), nullptr);
}

TEST(DescriptionTest, DeletingAnInstanceDeletesTheRestOfItsChain) {
    auto root = BuildMap({{0x01, 1, 'x', 1, 0x0010, {3}}});
    auto* first = static_cast<ReplicatedRegister*>(root->Find(0x01)->Data().Find(1));
    // The detached instance comes back in an owning pointer, and resetting that destroys it
    // together with the instance after it. The first one stays, with its link cleared.
    first->Next()->DetachFromPrevious().reset();
    EXPECT_EQ(first->Next(), nullptr);
    EXPECT_EQ(ChainNames(first), (std::vector<std::string>{"F01_RMI_DATA01.00"}));

    // Or from the instance before it.
    auto again = BuildMap({{0x01, 1, 'x', 1, 0x0010, {3}}});
    auto* head = static_cast<ReplicatedRegister*>(again->Find(0x01)->Data().Find(1));
    head->DeleteNext();
    EXPECT_EQ(head->Next(), nullptr);
}

TEST(DescriptionTest, RemovedInstancesAreListedOneByOneWithTheirLinksCleared) {
    auto root = BuildMap({{0x01, 1, 'x', 1, 0x0010, {4}}, {0x01, 1, 'r', 2, 0x0014}});
    Function& f01 = *root->Find(0x01);
    auto* first = static_cast<ReplicatedRegister*>(f01.Data().Find(1));
    ReplicatedRegister* second = first->Next();
    // Recording the second of four instances takes the third and fourth along, so three entries
    // are listed and only .00 stays in the tree.
    root->RecordRemovedRegister(*second);
    EXPECT_EQ(first->Next(), nullptr);
    // Take moves the register out of its collection and hands it to the removed list, which
    // becomes its fourth entry.
    root->RecordRemovedRegister(f01.Data().Take(2));
    const auto& removed = root->RemovedRegisters();
    ASSERT_EQ(removed.size(), 4u);
    const char* names[] = {"F01_RMI_DATA01.01", "F01_RMI_DATA01.02", "F01_RMI_DATA01.03", "F01_RMI_DATA02"};
    for (size_t i = 0; i < removed.size(); ++i) {
        EXPECT_EQ(removed[i]->Name(), names[i]);
        // The plain DATA02 has no links, so the cast gives null and the check is skipped.
        if (auto* instance = dynamic_cast<ReplicatedRegister*>(removed[i].get())) {
            EXPECT_EQ(instance->Next(), nullptr);
            EXPECT_EQ(instance->Previous(), nullptr);
        }
    }
}

// The rows are out of order on purpose. Register 200 has the lower address, 0x0010, yet comes
// after register 3 at 0x0011, because the order is by number and not by address.
TEST(DescriptionTest, FunctionsAndRegistersIterateInAscendingOrder) {
    auto root = BuildMap({
        {0x54, 0, 'r', 9, 0x0030}, {0x01, 0, 'r', 200, 0x0010}, {0x12, 0, 'r', 1, 0x0020},
        {0x01, 0, 'r', 3, 0x0011},
    });
    std::vector<int> functions;
    for (auto& [number, function] : root->GetFunctions()) functions.push_back(number);
    EXPECT_EQ(functions, (std::vector<int>{0x01, 0x12, 0x54}));
    std::vector<int> numbers;
    for (auto& [number, reg] : root->Find(0x01)->Query().GetRegisters()) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int>{3, 200}));
    const Function& f01 = *root->Find(0x01);
    EXPECT_EQ(f01.Ordinal(), 1);
    EXPECT_EQ(root->Name(), "Master");
}

}  // namespace
