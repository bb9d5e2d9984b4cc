/*
 * Checks how the register map is corrected when registers collide or leave addresses unused. A
 * test builds a small tree, runs CorrectRegisterMap over a range of pages with a table of base
 * addresses, then compares the status bits with what changed in the tree. Removed registers, added
 * registers and error texts are recorded on the root, so the tests read them there or through
 * AddressHelper. Every test builds its own tree, because correction changes it in place.
 */
#include "tavrel/rmi4/correction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_fixture.h"
#include "tavrel/rmi4/address_helper.h"

namespace correction_test {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;
using rmi4_test::AddPlainRun;
using rmi4_test::AddRows;
using rmi4_test::BuildMap;

// Keeps the order of removal, which the overlap tests compare as well as the names.
std::vector<std::string> RemovedNames(const Functions& root) {
    std::vector<std::string> names;
    for (const auto& reg : root.RemovedRegisters()) names.push_back(reg->Name());
    return names;
}

std::vector<int> Numbers(const RegisterCollection& collection) {
    std::vector<int> numbers;
    for (const auto& [number, reg] : collection.GetRegisters()) numbers.push_back(number);
    return numbers;
}

// Query 9 and control 0 both claim 0x0019. Control 0 has the lower number and stays, so the F11
// queries are cut from 9 upward, although 10 to 12 collide with nothing.
TEST(CorrectionTest, AnOverlapKeepsTheLowerNumberAndTruncatesTheOtherCollection) {
    auto root = BuildMap({});
    AddPlainRun(*root, 0x11, 0, 0, 12, 0x0010);  // query 9 at 0x19
    AddPlainRun(*root, 0x12, 2, 0, 3, 0x0019);   // control 0 at 0x19
    const int status = CorrectRegisterMap(*root, 0, 5, {{0x0010, 0x11}, {0x0019, 0x12}});
    EXPECT_EQ(status, kOverlapsRemoved);
    EXPECT_EQ(Numbers(root->Find(0x11)->Query()), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Numbers(root->Find(0x12)->Control()), (std::vector<int>{0, 1, 2, 3}));
    // Removal runs from the end of the collection back to the colliding register, so query 9 comes
    // last, at index 3 below.
    EXPECT_EQ(RemovedNames(*root), (std::vector<std::string>{"F11_2D_QUERY12", "F11_2D_QUERY11", "F11_2D_QUERY10",
                                                             "F11_2D_QUERY09"}));
    AddressHelper helper(*root);
    ASSERT_EQ(helper.GetRemovedRegisterCount(), 4u);
    uint16_t address = 0;
    EXPECT_EQ(helper.GetRemovedRegister(3, address), "F11_2D_QUERY09");
    EXPECT_EQ(address, 0x0019);
    EXPECT_EQ(helper.GetRegisterName(0x0019), "F12_2D_CTRL00");
}

// The chain of data 2 covers 0x0030 to 0x0033, and its instance 02 meets control 0 of F54 at
// 0x0032. Data 3 goes first, then instances 02 and 03; instances 00 and 01 stay, so number 2 is
// still in the collection. The cut also frees 0x0033 for control 1.
TEST(CorrectionTest, ALaterInstanceInAnOverlapCutsItsChainThere) {
    auto root = BuildMap({
        {0x34, 1, 'r', 0, 0x002F},
        {0x34, 1, 'x', 2, 0x0030, {4}},
        {0x34, 1, 'r', 3, 0x0034},
        {0x54, 2, 'r', 0, 0x0032},
        {0x54, 2, 'r', 1, 0x0033},
    });
    const int status = CorrectRegisterMap(*root, 0, 0, {{0x002F, 0x34}, {0x0032, 0x54}});
    EXPECT_EQ(status, kOverlapsRemoved);
    RegisterCollection& data = root->Find(0x34)->Data();
    EXPECT_EQ(Numbers(data), (std::vector<int>{0, 2}));
    auto& chain = static_cast<ReplicatedRegister&>(*data.Find(2));
    ASSERT_NE(chain.Next(), nullptr);
    EXPECT_EQ(chain.Next()->Next(), nullptr);
    EXPECT_EQ(RemovedNames(*root), (std::vector<std::string>{"F34_FLASH_DATA03", "F34_FLASH_DATA02.02",
                                                             "F34_FLASH_DATA02.03"}));
    EXPECT_EQ(Numbers(root->Find(0x54)->Control()), (std::vector<int>{0, 1}));
}

// Addresses 0x0021 to 0x0023 are unused, but the next base is 0x0022. Only 0x0021 is filled,
// continuing the queries with number 17.
TEST(CorrectionTest, AGapIsFilledUpToTheNextBaseOfItsPage) {
    auto root = BuildMap({});
    AddPlainRun(*root, 0x01, 0, 0, 16, 0x0010);  // ends at 0x20
    AddPlainRun(*root, 0x12, 2, 0, 1, 0x0024);
    const int status = CorrectRegisterMap(*root, 0, 5, {{0x0010, 0x01}, {0x0022, 0x12}, {0x0024, 0x12}});
    EXPECT_EQ(status, kGapFilled);
    AddressHelper helper(*root);
    EXPECT_EQ(helper.GetRegisterName(0x0021), "F01_RMI_QUERY17");
    EXPECT_EQ(helper.GetRegisterName(0x0022), "");
    EXPECT_EQ(helper.GetRegisterName(0x0023), "");
    ASSERT_EQ(helper.GetAddedRegisterCount(), 1u);
    uint16_t address = 0;
    // The kind starts at 9 so that the expected 0 shows it was written.
    uint8_t function = 0, kind = 9, reg = 0, index = 0;
    EXPECT_EQ(helper.GetAddedRegister(0, address, function, kind, reg, index), "F01_RMI_QUERY17");
    EXPECT_EQ(address, 0x0021);
    EXPECT_EQ(function, 0x01);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(reg, 17);
    // A plain register has no instance, which is reported as 255.
    EXPECT_EQ(index, 255);
}

TEST(CorrectionTest, GapsThatCannotBeFilledRecordTheirTexts) {
    struct Case {
        const char* what;
        std::initializer_list<rmi4_test::Row> rows;
        BaseAddressMap bases;
        int status;
        const char* text;
    };
    // In the second case 0x0030 is the last base on page 0; 0x0135 lies on page 1 and cannot bound
    // the gap. In the third, the next number would be 256. In the fourth, filling 0x0011 and
    // 0x0012 needs numbers 4 and 5, but 4 is already used on another page, as numbers belong to
    // the whole collection.
    const Case cases[] = {
        {"two registers of one collection",
         {{0x01, 0, 'r', 0, 0x0010}, {0x01, 0, 'r', 1, 0x0013}},
         {{0x0010, 0x01}},
         kGapFillFailed | kRootHasErrors,
         "Can't fix register map gap because of discovery problem during register map correction"},
        {"after the last base of the page",
         {{0x01, 0, 'r', 0, 0x0030}, {0x12, 0, 'r', 0, 0x0035}},
         {{0x0010, 0x01}, {0x0030, 0x12}, {0x0135, 0x12}},
         kGapFillFailed | kRootHasErrors,
         "Can't fix register map gap during register map correction"},
        {"numbers past 255",
         {{0x01, 0, 'r', 255, 0x0010}, {0x12, 0, 'r', 0, 0x0013}},
         {{0x0010, 0x01}, {0x0013, 0x12}},
         kGapFillFailed | kRootHasErrors,
         "Can't fill register map gap after F01_RMI_QUERY255 during register map correction: its register "
         "numbers are taken or pass 255"},
        {"numbers taken",
         {{0x01, 0, 'r', 3, 0x0010}, {0x01, 0, 'r', 4, 0x0150}, {0x12, 0, 'r', 0, 0x0013}},
         {{0x0010, 0x01}, {0x0013, 0x12}},
         kGapFillFailed | kRootHasErrors,
         "Can't fill register map gap after F01_RMI_QUERY03 during register map correction: its register "
         "numbers are taken or pass 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = BuildMap(c.rows);
        EXPECT_EQ(CorrectRegisterMap(*root, 0, 5, c.bases), c.status);
        ASSERT_EQ(root->Errors().size(), 1u);
        EXPECT_EQ(root->Errors()[0], c.text);
        // A fill is all or nothing: in the last case number 5 is free, yet it is not added either.
        EXPECT_TRUE(root->AddedRegisters().empty());
    }
}

// The next base, 0x0030, lies beyond the register at 0x0022, so the register is the nearer limit
// and only 0x0021 is added.
TEST(CorrectionTest, TheFillNeverReachesTheNextRegister) {
    auto root = BuildMap({{0x01, 0, 'r', 0, 0x0020}, {0x12, 2, 'r', 0, 0x0022}});
    EXPECT_EQ(CorrectRegisterMap(*root, 0, 0, {{0x0020, 0x01}, {0x0030, 0x12}}), kGapFilled);
    ASSERT_EQ(root->AddedRegisters().size(), 1u);
    EXPECT_EQ(root->AddedRegisters()[0]->Address(), 0x0021);
}

TEST(CorrectionTest, PagesAreWalkedApartAndTheSelectRegisterIsNeverVisited) {
    // A gap across a page boundary is not filled; two registers at 0x00FF stay.
    auto root = BuildMap({
        {0x01, 0, 'r', 0, 0x00F0},
        {0x12, 0, 'r', 0, 0x0105},
        {0x34, 0, 'r', 0, 0x00FF},
        {0x54, 0, 'r', 0, 0x00FF},
    });
    EXPECT_EQ(CorrectRegisterMap(*root, 0, 5, {{0x00F0, 0x01}, {0x0100, 0x12}, {0x0105, 0x12}}), 0);
    EXPECT_TRUE(root->RemovedRegisters().empty());
    EXPECT_TRUE(root->AddedRegisters().empty());
    // Every page up to 255 is walked; the page counter does not wrap.
    EXPECT_EQ(CorrectRegisterMap(*root, 250, 255, {}), 0);
}

// The map needs no correction here; the text recorded before the call is enough to set the bit.
TEST(CorrectionTest, ErrorsOfTheWholeDiscoverySetTheErrorBit) {
    auto root = BuildMap({{0x01, 0, 'r', 0, 0x0010}});
    root->AddError("F$1c revision 0 is UNKNOWN");
    EXPECT_EQ(CorrectRegisterMap(*root, 0, 5, {}), kRootHasErrors);
}

// No collection holds the stranger, so both helpers fail and record a text. They return their own
// bit alone, without the kRootHasErrors that CorrectRegisterMap adds in the cases above.
TEST(CorrectionTest, RegistersOutsideTheTreeCannotBeRemovedOrFilledAfter) {
    auto root = BuildMap({{0x01, 0, 'r', 0, 0x0010}});
    Register stranger("F99_X_QUERY00", 0, 0x0012);
    EXPECT_EQ(RemoveOverlap(*root, stranger), kRemovalFailed);
    EXPECT_EQ(FillGap(*root, *root->Find(0x01)->Query().Find(0), stranger, {{0x0020, 0x01}}), kGapFillFailed);
    EXPECT_EQ(root->Errors(), (std::vector<std::string>{"Can't delete register during register map correction",
                                                        "Can't fill register map gap during register map correction"}));
}

}  // namespace
