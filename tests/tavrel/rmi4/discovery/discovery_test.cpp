// The PDT scan, function processing, interrupt masks and F01 sizing over a
// recorded 64 KiB register image.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavrel/rmi4/discovery/page_scan.h"
#include "tavrel/rmi4/discovery/pdt_processor.h"
#include "tavrel/rmi4/exception.h"
#include "tavrel/rmi4/module_image.h"

namespace discovery_test {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;
using rmi4_test::Layout;
using rmi4_test::RecordingDevice;
using Read = RecordingDevice::Read;

// The reads of an empty classic page p > 0.
Read EmptyPage(int page) {
    // The 10 bytes from 0xE9 cover the page's first 6-byte entry (0xE9 to 0xEE) and the 4 property
    // bytes at 0xEF, so one read is enough to tell an empty page. For page 3 this gives {0x03E9,
    // 10}.
    return {static_cast<uint16_t>(page << 8 | 0xE9), 10};
}

// F01 (1 source), F1A (2) and F54 (1) on page 0, their collections packed
// without gaps: F01 0x00-0x1A, F1A 0x1B-0x1F, F54 0x20-0x3C.
void ThreeFunctions(RecordingDevice& device) {
    // Arguments run page, entry index, function number, then query, command, control and data
    // base, then the number of interrupt sources. The bases must match the sizes discovery works
    // out: control takes 0x16 to 0x18 and data 0x19 to 0x1A, so the next function starts at 0x1B.
    // A base moved by one leaves a gap or an overlap, and the map correction would then change the
    // layouts.
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x19, 1);
    device.Entry(0, 1, 0x1A, 0x1B, 0x20, 0x1D, 0x1F, 2);
    device.Entry(0, 2, 0x54, 0x20, 0x3C, 0x2D, 0x38, 1);
    device.Set(0x001B, {0x00, 0x03});  // F1A: Q0 = 0 (one button), Q1: control 0 and 1
}

// Keeps the root that a run fills, so a test can look at functions, errors and corrected registers
// after RunDiscovery returns, also when it returned an error.
struct Discovery {
    explicit Discovery(RecordingDevice& device) : device(device) {}
    int Run() { return RunDiscovery(&device, &root); }
    // Dereferences what Find returns, which is null for a function that was not built. Use it only
    // for numbers the run must have produced, and call root.Find where absence is the point.
    Function& F(uint8_t number) { return *root.Find(number); }

    RecordingDevice& device;
    Functions root{"Master"};
};

// Pins the whole read sequence: the properties of page 0, its first entry byte by byte, the later
// entries as 6-byte blocks going down, then one probe for each further page. The read at 0xD7
// finds no fourth entry and ends page 0. Query registers are read only after the scan is over.
TEST(DiscoveryTest, ReadsTheTableInTheListedOrderAndNothingTwice) {
    RecordingDevice device;
    ThreeFunctions(device);
    Discovery discovery(device);
    ASSERT_EQ(discovery.Run(), 0) << (discovery.root.Errors().empty() ? "" : discovery.root.Errors()[0]);
    std::vector<Read> expected = {{0xEF, 4}, {0xE9, 1}, {0xEA, 1}, {0xEB, 1}, {0xEC, 1}, {0xED, 1}, {0xEE, 1},
                                  {0xE3, 6}, {0xDD, 6}, {0xD7, 6}};
    // An empty page does not end the scan, so pages 1 to 5 are each probed once.
    for (int page = 1; page <= 5; ++page) expected.push_back(EmptyPage(page));
    expected.push_back({0x01, 1});                      // F01 Q1
    expected.push_back({0x1B, 1});                      // F1A Q0
    expected.push_back({0x1C, 1});                      // F1A Q1
    for (uint16_t at : {0x20, 0x21}) expected.push_back({at, 1});  // F54 Q0, Q1
    // Addresses 0x22 to 0x24 lie between queries 1 and 4 and are not read; they only move query 4
    // to 0x25.
    for (uint16_t at = 0x25; at <= 0x2C; ++at) expected.push_back({at, 1});  // F54 Q4-Q11
    EXPECT_EQ(device.reads, expected);
    EXPECT_EQ(device.lastTimeoutMs, 2000u);

    // Mask bits are handed out in table order: F01's single source gets bit 0, F1A's two get bits
    // 1 and 2 (0x6), and F54's gets bit 3 (0x8).
    EXPECT_EQ(discovery.F(0x01).InterruptMask(), 0x1u);
    EXPECT_EQ(discovery.F(0x1A).InterruptMask(), 0x6u);
    EXPECT_EQ(discovery.F(0x54).InterruptMask(), 0x8u);
    EXPECT_EQ(discovery.F(0x01).Ordinal(), 1);
    EXPECT_EQ(discovery.F(0x54).Ordinal(), 3);
    // Four sources: one byte each of F01's interrupt status and enable.
    EXPECT_EQ(Layout(discovery.F(0x01).Data(), 0x19), "0@0 1x1@1");
    // In a layout text, "5@2" is register 5 at offset 2 from the given base, and "1x1@1" is a
    // replicated register 1 with one instance at offset 1. Here control 5 sits at 0x16 + 2 = 0x18,
    // right below the data base.
    EXPECT_EQ(Layout(discovery.F(0x01).Control(), 0x16), "0@0 1x1@1 5@2");
    EXPECT_EQ(Layout(discovery.F(0x1A).Control(), 0x1D), "0@0 1@1");
    EXPECT_EQ(Layout(discovery.F(0x54).Control(), 0x2D), "0@0 1@1 2x2@2 4@4 5@5 6@6 8x2@7 9@9 20@10");
    // The collections fit together exactly, so the map correction has nothing to fill or drop.
    // Either list being non-empty would mean that a computed size no longer matches the bases
    // above.
    EXPECT_TRUE(discovery.root.AddedRegisters().empty());
    EXPECT_TRUE(discovery.root.RemovedRegisters().empty());
}

// F01's registers can only be sized once the sources of all pages are added up: 1 + 7 on page 0
// and 3 on page 2 make 11, which needs two bytes of status and enable bits.
TEST(DiscoveryTest, InterruptRegistersGrowWithTheSourcesOfEveryPage) {
    RecordingDevice device;
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x19, 1);
    device.Entry(0, 1, 0x35, 0x1C, 0x38, 0x1D, 0x33, 7);  // not first: an ordinary entry
    device.Entry(2, 0, 0x25, 0x00, 0x30, 0x40, 0x10, 3);
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 0);
    // 11 sources: two instances each; the second enable instance takes control
    // 5's address, which the correction then gives to the lower number.
    EXPECT_EQ(Layout(discovery.F(0x01).Data(), 0x19), "0@0 1x2@1");
    // The cast relies on data 1 being a replicated register, which the "1x2" in the layout above
    // shows. Its first instance is at 0x1A and Next() leads to the second at 0x1B.
    auto* status = static_cast<ReplicatedRegister*>(discovery.F(0x01).Data().Find(1));
    EXPECT_EQ(status->Next()->Name(), "F01_RMI_DATA01.01");
    EXPECT_EQ(status->Next()->Address(), 0x1B);
    EXPECT_EQ(Layout(discovery.F(0x01).Control(), 0x16), "0@0 1x2@1");
    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(discovery.root.RemovedRegisters().size(), 1u);
    EXPECT_EQ(discovery.root.RemovedRegisters()[0]->Name(), "F01_RMI_CTRL05");
    // Page 0 uses up bits 0 to 7, so F25's three sources take bits 8 to 10, which is 0x700.
    EXPECT_EQ(discovery.F(0x25).InterruptMask(), 0x700u);
    // A base in an entry is an offset within its page: base 0x00 on page 2 becomes address 0x0200.
    EXPECT_EQ(discovery.F(0x25).Query().Find(0)->Address(), 0x0200);
}

// With no sources the status and enable registers would have zero instances, so they must be
// missing from the map altogether and not stay behind as empty entries.
TEST(DiscoveryTest, NoInterruptSourcesRemoveF01Register1) {
    RecordingDevice device;
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x18, 0);
    Discovery discovery(device);
    discovery.Run();
    EXPECT_EQ(discovery.F(0x01).Data().Find(1), nullptr);
    EXPECT_EQ(discovery.F(0x01).Control().Find(1), nullptr);
}

// F35 in the first slot ends the scan of page 0, so the F01 entry behind it is never read, but the
// scan still goes on to page 1. In a later slot F35 is an ordinary entry, as other tests here use
// it.
TEST(DiscoveryTest, AFirstEntryOfF35IsTheOnlyFunctionOfPage0) {
    RecordingDevice device;
    device.Entry(0, 0, 0x35, 0x00, 0x05, 0x01, 0x10, 1);
    device.Entry(0, 1, 0x01, 0x20, 0x30, 0x31, 0x40, 1);
    Discovery discovery(device);
    discovery.Run();
    ASSERT_EQ(discovery.root.GetFunctions().size(), 1u);
    EXPECT_EQ(discovery.F(0x35).Name(), "UBOOTLOADER");
    // Page 0 costs seven reads here, the properties and six single bytes, so the eighth must
    // already be the probe of page 1. A read at 0xE3 in that place would mean the scan went on
    // past F35.
    std::vector<Read> scan(device.reads.begin(), device.reads.begin() + 8);
    EXPECT_EQ(scan, (std::vector<Read>{{0xEF, 4}, {0xE9, 1}, {0xEA, 1}, {0xEB, 1}, {0xEC, 1}, {0xED, 1}, {0xEE, 1},
                                       EmptyPage(1)}));
}

TEST(DiscoveryTest, AnEmptyPageBetweenFullOnesIsSkipped) {
    RecordingDevice device;
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x18, 1);
    device.Entry(2, 0, 0x54, 0x00, 0x3F, 0x20, 0x30, 1);
    device.Entry(2, 1, 0x1A, 0x40, 0x50, 0x48, 0x4F, 1);
    Discovery discovery(device);
    discovery.Run();
    EXPECT_EQ(discovery.F(0x54).Query().Find(0)->Address(), 0x0200);
    // F01 holds bit 0 and F54 bit 1, so F1A gets bit 2. The empty page between them uses up no
    // bit.
    EXPECT_EQ(discovery.F(0x1A).InterruptMask(), 0x4u);
    // Page 0 takes reads 0 to 7: the properties, six single bytes and the empty second entry at
    // 0xE3. Index 8 is therefore the probe of page 1.
    const std::vector<Read> pages = {device.reads[8], device.reads[9], device.reads[10], device.reads[11],
                                     device.reads[12]};
    EXPECT_EQ(pages, (std::vector<Read>{EmptyPage(1), EmptyPage(2), {0x02E3, 6}, {0x02DD, 6}, EmptyPage(3)}));
}

// Entries go down by 6 bytes from 0xE9, so entry 38 is at 0xE9 - 228 = 0x05. One more step would
// leave the page, so the scan has to stop there even though no empty entry ended the table.
TEST(DiscoveryTest, AFullClassicPageStopsAtOffset5) {
    RecordingDevice device;
    for (int i = 0; i < 39; ++i) device.Entry(1, i, static_cast<uint8_t>(0x60 + i), 0, 0, 0, 0, 0);
    device.Set(0x0100, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99});  // would be a 40th entry
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 4);  // unknown functions
    std::vector<Read> page1;
    for (const Read& read : device.reads) {
        // The high byte of an address is its page, so this keeps just the reads of page 1.
        if (read.address >> 8 == 1) page1.push_back(read);
    }
    ASSERT_EQ(page1.size(), 39u);
    EXPECT_EQ(page1.back(), (Read{0x0105, 6}));
    // 39 unknown functions, then the reason the discovery ended.
    ASSERT_EQ(discovery.root.Errors().size(), 40u);
    EXPECT_EQ(discovery.root.Errors()[0], "F$60 revision 0 is UNKNOWN");
    EXPECT_EQ(discovery.root.Errors()[39], "Discovery exception: PDT is empty");
}

// An entry discovery can't describe still owns interrupt bits on the device. F1C's two sources
// take bits 1 and 2 and the unknown F54 takes bit 3, so F34 must get bit 4 (0x10); skipping them
// would shift its mask.
TEST(DiscoveryTest, AnUnknownRevisionIsRecordedAndItsSourcesStillCount) {
    RecordingDevice device;
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x18, 1);
    device.Entry(0, 1, 0x1C, 0x20, 0x30, 0x31, 0x40, 2, 0);
    device.Entry(0, 2, 0x54, 0x50, 0x8F, 0x60, 0x80, 1, 3);
    device.Entry(0, 3, 0x34, 0x90, 0xA0, 0xA1, 0xA6, 1);
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 4);
    EXPECT_EQ(discovery.root.Errors(),
              (std::vector<std::string>{"F$1c revision 0 is UNKNOWN", "F$54 revision 3 is UNKNOWN"}));
    EXPECT_EQ(discovery.root.Find(0x54), nullptr);
    EXPECT_EQ(discovery.F(0x34).InterruptMask(), 0x10u);
    // Ordinals count only the functions that were built, so F34 follows F01 as number 2 although
    // it is the fourth entry.
    EXPECT_EQ(discovery.F(0x34).Ordinal(), 2);
}

// Checks both ways in: RunDiscovery turns the exception into result 4 and a stored text, while
// PDTProcessor::Discover lets it reach the caller.
TEST(DiscoveryTest, AnEmptyTableIsAnError) {
    RecordingDevice device;
    Functions root("Master");
    EXPECT_EQ(RunDiscovery(&device, &root), 4);
    // The reason stays with the root for the caller to print.
    EXPECT_EQ(root.Errors(), std::vector<std::string>{"Discovery exception: PDT is empty"});
    Public::PDTProcessor processor(device);
    try {
        processor.Discover(root);
        FAIL() << "no exception";
    } catch (const RMI4::Discovery::Exception& error) {
        EXPECT_STREQ(error.what(), "Discovery exception: PDT is empty");
        EXPECT_EQ(error.Code(), 4096);
    }
    // A null root is turned down with a result of its own, 2, since there is nowhere to store an
    // error text.
    EXPECT_EQ(RunDiscovery(&device, nullptr), 2);
}

// Functions are built only after the scan of the pages is complete. A read that fails on page 2
// therefore leaves the root empty, although page 0 had already listed three functions, and the
// result is 6 rather than 4.
TEST(DiscoveryTest, AFailedReadDuringTheScanEndsTheDiscovery) {
    RecordingDevice device;
    ThreeFunctions(device);
    device.failAt = 0x02E9;
    device.failCode = 0x1003;
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 6);
    EXPECT_TRUE(discovery.root.GetFunctions().empty());
    EXPECT_EQ(device.reads.back(), (Read{0x02E9, 10}));
}

// A device error while a function is being built is caught for that function and stored as a text,
// and the run returns 4. This differs from a failure during the scan, which ends with 6 and no
// functions.
TEST(DiscoveryTest, AFailedReadInsideAFunctionEndsThatFunctionOnly) {
    RecordingDevice device;
    ThreeFunctions(device);
    device.failAt = 0x0027;  // F54 query 6
    device.failCode = 0x1003;
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 4);
    ASSERT_FALSE(discovery.root.Errors().empty());
    EXPECT_EQ(discovery.root.Errors()[0],
              "Error during processing F$54 revison 0. Device exception (error code $1003): Can't read");
    // What was built stays; nothing after the failed read was read.
    EXPECT_EQ(discovery.F(0x54).Query().Find(6)->Address(), 0x27);
    // F54's control registers are built after its queries, so the failed query leaves this
    // collection empty.
    EXPECT_EQ(discovery.F(0x54).Control().GetRegisters().size(), 0u);
    EXPECT_EQ(device.reads.back(), (Read{0x0027, 1}));
}

TEST(DiscoveryTest, ADescriptorStylePageBuildsCustomFunctions) {
    RecordingDevice device;
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x18, 1);
    // Page 1: properties 0x80, L = 28: two descriptors.
    const std::vector<uint8_t> block = {
        0x80, 0x00, 28, 0x00,
        // F12, version 1, 2 sources, registers on page 3: 2 groups.
        0x00, 0x12, 0x22, 0x03, 8, 0,
        0x02, 0x10, 3, 0,     // query: 3 plain registers from 0x0310
        0x80, 0x13, 12, 0,    // data: one packet of 12 bytes at 0x0313
        // F30, no sources, page 3: one empty group, one control group.
        0x00, 0x30, 0x00, 0x03, 8, 0,
        0x05, 0x40, 0, 0,     // control, count 0: nothing
        0x03, 0x14, 2, 0,     // control: 2 plain registers from 0x0314
    };
    // Each descriptor is 6 header bytes and 8 bytes of groups, so two of them make the 28 given as
    // the length. A group's offset is joined with the page from its descriptor's header: 0x10 on
    // page 3 gives 0x0310, although the block itself lies on page 1.
    device.Set(0x01EF, block);
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 0) << discovery.root.Errors()[0];
    Function& f12 = discovery.F(0x12);
    EXPECT_EQ(f12.Name(), "CUSTOM");
    // Descriptor-style functions get no place in the numbering of the classic entries and carry -1
    // instead.
    EXPECT_EQ(f12.Ordinal(), -1);
    EXPECT_EQ(f12.Version(), 1);
    // Sources are counted across both table styles: F01's classic entry takes bit 0, so F12's two
    // sources are bits 1 and 2.
    EXPECT_EQ(f12.InterruptMask(), 0x6u);
    EXPECT_EQ(Layout(f12.Query(), 0x0310), "0@0 1@1 2@2");
    // "0p12@0" is register 0 as a single packet of 12 bytes, unlike the three plain registers of
    // the query group, which have an address each.
    EXPECT_EQ(Layout(f12.Data(), 0x0313), "0p12@0");
    EXPECT_EQ(f12.Data().Find(0)->Name(), "CUSTOM_DATA00/00");
    EXPECT_EQ(Layout(discovery.F(0x30).Control(), 0x0314), "0@0 1@1");
    // Page 1: the 10-byte probe, then the whole block.
    EXPECT_EQ(device.reads[8], (Read{0x01E9, 10}));
    // The block read starts at the properties again and takes the 4 header bytes plus the length:
    // 4 + 28 = 32.
    EXPECT_EQ(device.reads[9], (Read{0x01EF, 32}));
}

// The properties of page 0 are read before any entry, so the table style is known in time and no
// entry is read at 0xE9. The block read is 4 + 14 = 18 bytes. F01 comes out as CUSTOM because its
// registers are taken from the descriptor, not from the known F01 map.
TEST(DiscoveryTest, ADescriptorStylePage0IsReadAsABlock) {
    RecordingDevice device;
    device.Set(0x00EF, {0x80, 0x00, 14, 0x00, 0x00, 0x01, 0x01, 0x00, 4, 0, 0x00, 0x20, 2, 0});
    Discovery discovery(device);
    discovery.Run();
    EXPECT_EQ(device.reads[0], (Read{0xEF, 4}));
    EXPECT_EQ(device.reads[1], (Read{0xEF, 18}));
    EXPECT_EQ(discovery.F(0x01).Name(), "CUSTOM");
    EXPECT_EQ(Layout(discovery.F(0x01).Data(), 0x20), "0@0 1@1");
}

// Each function number once: 256 descriptors are a block, a 257th is no module's.
TEST(DiscoveryTest, ABlockHoldsOneDescriptorPerFunctionNumber) {
    std::vector<uint8_t> block = {0x80, 0x00, 0, 0};
    // Appends a descriptor without groups and then rewrites the length, low byte first, so the
    // block is consistent after each call. With 256 descriptors it is 4 + 256 * 6 = 1540 bytes, or
    // 0x04 0x04.
    auto add = [&block](uint8_t number) {
        block.insert(block.end(), {0x00, number, 0x00, 0x03, 0, 0});
        block[2] = static_cast<uint8_t>(block.size());
        block[3] = static_cast<uint8_t>(block.size() >> 8);
    };
    // The counter is an int because a uint8_t would wrap from 0xFF to 0 and the loop would not
    // end.
    for (int number = 0; number <= 0xFF; ++number) add(static_cast<uint8_t>(number));
    const std::vector<FunctionDescriptor> descriptors = ParseDescriptorBlock(block, 2);
    ASSERT_EQ(descriptors.size(), 256u);
    EXPECT_EQ(descriptors.back().number, 0xFF);
    // The limit is on the number of descriptors: this one is well formed, yet as the 257th it must
    // be rejected.
    add(0x12);
    try {
        ParseDescriptorBlock(block, 2);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(),
                     "Discovery exception: the PDT block of page 2 holds more than 256 function descriptors");
        EXPECT_EQ(error.Code(), kDiscoveryErrorCode);
    }
}

// Corrupt device contents: the discovery ends with a clear text or result and
// never reads outside the register space or the block it read.
struct CorruptCase {
    const char* name;
    // Start address and bytes of each piece written into the image before the run.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> bytes;
    int result;
    const char* text;  // the first error text, or what Discover threw
    // True where Discover itself throws the text; false where the failure is caught inside one
    // function and the text is the first entry of the root's errors. RunDiscovery returns a result
    // in both situations.
    bool thrown = false;
};

TEST(DiscoveryTest, CorruptQueryDataEndsCleanly) {
    // The sizes are chosen to just cross a limit or overflow. A block length of 0xFFFF plus the 4
    // header bytes gives 65539 bytes, which can't fit above 0x05EF, and 65535 bytes of flash data
    // can't fit above F34's data base 0x40. The rows with result 0 hold odd values that discovery
    // must get through without dropping the device.
    const std::vector<CorruptCase> cases = {
        {"descriptor longer than its block",
         {{0x01EF, {0x80, 0, 10, 0, 0x00, 0x12, 0x00, 0x00, 40, 0}}},
         4,
         "Discovery exception: function descriptor at offset 4 runs past the PDT block of page 1", true},
        {"descriptor header cut by the block",
         {{0x01EF, {0x80, 0, 5, 0, 0x00, 0x12}}},
         4,
         "Discovery exception: function descriptor at offset 4 runs past the PDT block of page 1", true},
        {"more descriptors than function numbers",
         // L = 1546: 257 empty descriptors of function 0, 6 bytes each from offset 4.
         {{0x01EF, {0x80, 0, 0x0A, 0x06}}},
         4,
         "Discovery exception: the PDT block of page 1 holds more than 256 function descriptors", true},
        {"block past the register space",
         {{0x05EF, {0x80, 0, 0xFF, 0xFF}}},
         4,
         "Discovery exception: a read of 65539 bytes at $05ef passes $ffff", true},
        {"interrupt sources past bit 63",
         {},
         4,
         "Discovery exception: attention assertion register is too big", true},
        // Clamped and warned about (below): no reason to drop the device.
        {"F55 sub-packet of query 1 minus 1",
         {{0x00E9, {0x20, 0x30, 0x31, 0x40, 0x00, 0x55}}, {0x0020, {0x04, 0x00, 0x20}}},
         0,
         ""},
        {"F34 block size of 65535",
         {{0x00E9, {0x20, 0x60, 0x30, 0x40, 0x00, 0x34}}, {0x0022, {0x00, 0xFF, 0xFF}}},
         4,
         "Error during processing F$34 revison 0. Discovery exception: Register addresses of F34_FLASH_DATA pass "
         "0xffff"},
        {"F01 query 43 with 15 more instances",
         {{0x00E9, {0x00, 0x60, 0x70, 0x78, 0x01, 0x01}}, {0x0001, {0x80}}, {0x0015, {0x00, 0x0F}}},
         0,
         ""},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice device;
        for (const auto& [address, bytes] : c.bytes) device.Set(address, bytes);
        // This row is recognized by its name, so renaming it in the table alone would run it on an
        // image without any functions.
        if (std::string(c.name) == "interrupt sources past bit 63") {
            // Ten pages' worth of 7-source functions: 10 x 7 = 70 sources.
            device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x18, 7);
            // Index i - 1 makes the entries start in the page's first slot; an empty first slot
            // would end the page before they are found.
            for (int i = 1; i < 10; ++i) device.Entry(1, i - 1, static_cast<uint8_t>(0x60 + i), 0, 0, 0, 0, 7);
        }
        Functions root("Master");
        const int result = RunDiscovery(&device, &root);
        EXPECT_EQ(result, c.result);
        // Applies to each row, whatever its result: a read may end exactly at 0x10000, one past
        // the last register, but not beyond.
        for (const Read& read : device.reads) EXPECT_LE(read.address + read.length, 0x10000u);
        if (c.text[0] == '\0') continue;
        if (!c.thrown) {
            ASSERT_FALSE(root.Errors().empty());
            EXPECT_EQ(root.Errors()[0], c.text);
            continue;
        }
        // A second device with the same image starts with an empty read log, and together with the
        // new root it keeps the first run from influencing this one.
        RecordingDevice again;
        again.image = device.image;
        Functions other("Master");
        Public::PDTProcessor processor(again);
        try {
            processor.Discover(other);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
}

// Arguments are the number of sources and the first bit: 2 skipped bits and 3 sources give 0x1C.
// From bit 60 only four of seven sources fit. A start of 64 or more must be handled apart, since
// shifting a 64-bit value that far is undefined in C++.
TEST(DiscoveryTest, MasksLeaveOutBitsPast63) {
    EXPECT_EQ(InterruptMask(0, 5), 0u);
    EXPECT_EQ(InterruptMask(3, 2), 0x1Cu);
    EXPECT_EQ(InterruptMask(7, 60), 0xF000000000000000u);
    EXPECT_EQ(InterruptMask(7, 64), 0u);
    EXPECT_EQ(InterruptMask(7, 300), 0u);
}

TEST(DiscoveryTest, StatusOfTheCorrectionDecidesTheResult) {
    // A gap between F01's data and a function whose base lies further up is filled.
    RecordingDevice device;
    device.Entry(0, 0, 0x01, 0x00, 0x15, 0x16, 0x19, 1);
    // F35 has no sources, so F01 keeps one status byte and its data ends at 0x1A, and it is not in
    // the first slot, so it is an ordinary entry.
    device.Entry(0, 1, 0x35, 0x20, 0x3C, 0x21, 0x37, 0);
    Discovery discovery(device);
    EXPECT_EQ(discovery.Run(), 0);
    // F01 data ends at 0x1A; the gap up to the next base (0x20) is filled.
    EXPECT_EQ(Layout(discovery.F(0x01).Data(), 0x19), "0@0 1x1@1 2@2 3@3 4@4 5@5 6@6");
    // One register for each address from 0x1B to 0x1F. Filling a gap counts as a correction and
    // not as a failure, so the result above stays 0.
    EXPECT_EQ(discovery.root.AddedRegisters().size(), 5u);
}

}  // namespace discovery_test
