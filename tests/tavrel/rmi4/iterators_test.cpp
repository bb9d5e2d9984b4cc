/*
 * Pins down how the helpers move over a register tree: iterators along one replicated chain, the
 * counting and position functions, the sub-index marks, the pre-order visitor and the table keyed
 * by address. The tests build small trees with BuildMap and compare against literal names, numbers
 * and addresses, so the walk order is part of what they check. An iterator is driven by Reset,
 * then Next until it returns false, with Current read after a successful Next. The address table
 * works differently: it builds itself from the tree on first use and keeps that snapshot until
 * Clear.
 */
#include "tavrel/rmi4/util/iterators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_fixture.h"
#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/util/pre_order.h"
#include "tavrel/rmi4/util/register_table.h"
#include "tavrel/rmi4/util/sub_index.h"

namespace iterators_test {

using namespace RMI4::Discovery::Description;
using namespace RMI4::Discovery::Util;
using rmi4_test::BuildMap;

std::vector<std::string> Walk(Iterator& it) {
    std::vector<std::string> names;
    // Reset lets an iterator that has already run to its end be walked again. Current is read
    // after Next has succeeded, because a fresh iterator has no current register.
    it.Reset();
    while (it.Next()) names.push_back(it.Current()->Name());
    return names;
}

TEST(IteratorsTest, ChainsWalkForwardAndBackwardFromAnyInstance) {
    auto root = BuildMap({{0x11, 1, 'x', 1, 0x0010, {3}}, {0x11, 1, 'r', 0, 0x000F}});
    // The cast holds because the row's shape is 'x', which BuildMap adds as a replicated register;
    // changing the shape would make it invalid.
    auto* first = static_cast<ReplicatedRegister*>(root->Find(0x11)->Data().Find(1));
    ReplicatedRegister& middle = *first->Next();

    auto forward = IteratorFactory::Instance().Create(middle);
    // The walk begins with the instance the iterator was made from, not with the head of the
    // chain: from .01 of three it gives .01 and .02, and the backward one below gives .01 and .00.
    EXPECT_EQ(Walk(*forward), (std::vector<std::string>{"F11_2D_DATA01.01", "F11_2D_DATA01.02"}));
    EXPECT_FALSE(forward->Next());  // stays at the end
    EXPECT_EQ(Walk(*forward).size(), 2u);  // and starts over after Reset

    auto backward = RevIteratorFactory::Instance().Create(middle);
    EXPECT_EQ(Walk(*backward), (std::vector<std::string>{"F11_2D_DATA01.01", "F11_2D_DATA01.00"}));

    Register& plain = *root->Find(0x11)->Data().Find(0);
    std::unique_ptr<Iterator> plainIterators[] = {IteratorFactory::Instance().Create(plain),
                                                  RevIteratorFactory::Instance().Create(plain)};
    for (auto& it : plainIterators) {
        // Before the first Next there is no current register. A plain register then counts as a
        // chain of one, in both directions.
        EXPECT_EQ(it->Current(), nullptr);
        EXPECT_EQ(Walk(*it), (std::vector<std::string>{"F11_2D_DATA00"}));
        EXPECT_FALSE(it->Next());
    }
}

TEST(IteratorsTest, ChainOperationsCountFindAndRefuseBeyondTheEnd) {
    auto root = BuildMap({{0x11, 1, 'x', 1, 0x0010, {4}}});
    auto& first = static_cast<ReplicatedRegister&>(*root->Find(0x11)->Data().Find(1));
    ReplicatedRegister& third = *first.Next()->Next();
    EXPECT_EQ(InstanceCount(first), 4);
    // The count runs from the given instance to the end, so the third of four gives 2 (itself and
    // the fourth), whereas the position counts from 1 at the head of the chain.
    EXPECT_EQ(InstanceCount(third), 2);
    EXPECT_EQ(InstancePosition(first), 1);
    EXPECT_EQ(InstancePosition(third), 3);
    EXPECT_EQ(&InstanceAt(first, 0), &first);
    EXPECT_EQ(&InstanceAt(first, 2), &third);
    // The index is relative to the instance passed in: one step on from the third is the fourth,
    // which stands at 0x0010 + 3 = 0x0013.
    EXPECT_EQ(&InstanceAt(third, 1), &LastInstance(first));
    EXPECT_EQ(LastInstance(first).Address(), 0x0013);
    // With four instances the last valid index from the first is 3, so 4 is just past the end. A
    // negative index is refused with the same message.
    for (int index : {4, 100, -1}) {
        try {
            InstanceAt(first, index);
            ADD_FAILURE() << index;
        } catch (const RMI4::Discovery::Exception& error) {
            EXPECT_STREQ(error.what(), "Discovery exception: Can't find next");
        }
    }
}

TEST(IteratorsTest, SubIndexesMarkTheShapeOrTheInstance) {
    auto root = BuildMap({
        {0x12, 1, 'r', 0, 0x0010},
        {0x12, 1, 'p', 1, 0x0011, {5}},
        {0x12, 1, 'g', 2, 0x0012, {1, 2}},
        {0x12, 1, 'x', 3, 0x0013, {3}},
    });
    RegisterCollection& data = root->Find(0x12)->Data();
    // Registers that are not replicated get a mark from the top of the byte range that tells their
    // shape. Replicated ones give a zero-based index, so the third instance is 2 here, although
    // InstancePosition calls a third instance 3.
    EXPECT_EQ(SubIndexOf(*data.Find(0)), 255);
    EXPECT_EQ(SubIndexOf(*data.Find(1)), 254);
    EXPECT_EQ(SubIndexOf(*data.Find(2)), 253);
    auto& first = static_cast<ReplicatedRegister&>(*data.Find(3));
    EXPECT_EQ(SubIndexOf(first), 0);
    EXPECT_EQ(SubIndexOf(*first.Next()->Next()), 2);
}

// Records what reaches it, in order.
struct Recorder : ObjectVisitor {
    using ObjectVisitor::Visit;
    void Visit(Register& reg) override { seen.push_back(reg.Name()); }
    // The prefixes show which overload was called. A packet or replicated register reaches the
    // visitor twice, first as a plain Register and then as its own type.
    void Visit(PacketRegister& reg) override { seen.push_back("packet " + reg.Name()); }
    void Visit(ReplicatedRegister& reg) override { seen.push_back("instance " + reg.Name()); }
    void Visit(DataCollection&) override { seen.push_back("DATA"); }
    void Visit(ControlCollection&) override { seen.push_back("CTRL"); }
    void Visit(CommandCollection&) override { seen.push_back("CMD"); }
    void Visit(QueryCollection&) override { seen.push_back("QUERY"); }
    void Visit(Function& function) override { seen.push_back(function.Name()); }
    void Visit(Functions& root) override { seen.push_back(root.Name()); }
    std::vector<std::string> seen;
};

TEST(IteratorsTest, PreOrderWalkVisitsFunctionsCollectionsRegistersAndInstancesInOrder) {
    auto root = BuildMap({
        {0x12, 0, 'r', 0, 0x0020},
        {0x01, 0, 'r', 2, 0x0011},
        {0x01, 0, 'r', 1, 0x0010},
        {0x01, 1, 'x', 1, 0x0012, {2}},
        {0x01, 3, 'p', 0, 0x0014, {3}},
        {0x01, 2, 'r', 0, 0x0015},
    });
    Recorder recorder;
    VisitorPreOrderIterator walker(recorder);
    root->Accept(walker);
    // The rows above are out of order on purpose of this list: functions and registers come out by
    // ascending number, and collections as DATA, CTRL, CMD, QUERY, which is not the order of their
    // kind numbers. Empty collections are still visited, as the first three of F12_2D show.
    const std::vector<std::string> expected = {
        "Master",  "F01_RMI", "DATA", "F01_RMI_DATA01.00", "instance F01_RMI_DATA01.00", "F01_RMI_DATA01.01",
        "instance F01_RMI_DATA01.01", "CTRL", "F01_RMI_CTRL00", "CMD", "F01_RMI_CMD00/00", "packet F01_RMI_CMD00/00",
        "QUERY", "F01_RMI_QUERY01", "F01_RMI_QUERY02", "F12_2D", "DATA", "CTRL", "CMD", "QUERY", "F12_2D_QUERY00",
    };
    EXPECT_EQ(recorder.seen, expected);
}

TEST(RegisterTableTest, BuildsOnFirstUseAndKeepsRegistersAtOneAddressInWalkOrder) {
    auto root = BuildMap({
        {0x01, 0, 'r', 9, 0x0019},
        {0x11, 2, 'r', 0, 0x0019},
        {0x01, 1, 'x', 1, 0x0030, {2}},
    });
    RegisterTable table(*root);
    std::vector<std::string> names;
    for (Register* reg : table.RegistersAt(0x0019)) names.push_back(reg->Name());
    // Two functions share address 0x0019. Both registers are kept, with function 0x01 first
    // because the walk reaches it first.
    EXPECT_EQ(names, (std::vector<std::string>{"F01_RMI_QUERY09", "F11_2D_CTRL00"}));
    // The later register at an address sets its function and kind.
    EXPECT_EQ(table.FindFunction(0x0019)->Number(), 0x11);
    EXPECT_EQ(table.GetKind(0x0019), 2);
    // 0x0031 is the second instance of the data register that starts at 0x0030, so instances are
    // found at their own addresses.
    EXPECT_EQ(table.GetKind(0x0031), 1);
    EXPECT_EQ(table.FindRegister(0x0031)->Name(), "F01_RMI_DATA01.01");
    EXPECT_EQ(table.FindRegister(0x0040), nullptr);
    EXPECT_EQ(table.FindFunction(0x0040), nullptr);
    // The find calls answer an unknown address with null, but a kind has no such empty value, so
    // GetKind throws.
    EXPECT_THROW(table.GetKind(0x0040), RMI4::Discovery::Exception);

    std::vector<uint16_t> order;
    table.ResetCursor();
    while (Register* reg = table.Next()) order.push_back(reg->Address());
    // The cursor goes by ascending address, not by walk order: the walk would meet the data
    // register at 0x0030 before the query register at 0x0019. A shared address comes up once for
    // each of its registers.
    EXPECT_EQ(order, (std::vector<uint16_t>{0x0019, 0x0019, 0x0030, 0x0031}));

    // It does not follow the tree until cleared.
    uint16_t address = 0x0050;
    root->Find(0x11)->Data().AddRegister(7, address);
    EXPECT_EQ(table.FindRegister(0x0050), nullptr);
    // Clear drops the snapshot, and the next lookup builds it again from the tree, now with
    // register 7 at 0x0050.
    table.Clear();
    EXPECT_NE(table.FindRegister(0x0050), nullptr);

    Functions empty;
    RegisterTable none(empty);
    EXPECT_EQ(none.Next(), nullptr);
    EXPECT_TRUE(none.RegistersAt(0).empty());
}

}  // namespace
