// The PDT scan over every page, against a plain register image.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_device.h"
#include "quorin/rmi4/function_map.h"

namespace function_map_test {

using rmi4_image_device::ImageDevice;

// Page 0: F34, F01 (data 0x18), F11, then the end of the table.
void ThreeFunctions(ImageDevice& device) {
    // An entry is six bytes: query, command, control and data base, a byte with version and
    // interrupt count, and the function number. Entries go down the page in steps of six, 0xE9,
    // 0xE3, 0xDD; the zero function number left at 0xD7 ends the table.
    device.Entry(0, 0xE9, {0x20, 0x00, 0x2F, 0x30, 0x01, 0x34});
    device.Entry(0, 0xE3, {0x00, 0x15, 0x16, 0x18, 0x01, 0x01});
    device.Entry(0, 0xDD, {0x40, 0x50, 0x60, 0x70, 0x02, 0x11});
}

TEST(FunctionMapScan, FindsEachFunctionOnceAndReadsTheBootloaderFlag) {
    // 0x80 is the counter-check: another high bit in the status must not be taken for the
    // bootloader flag.
    for (uint8_t status : {0x40, 0x80}) {
        ImageDevice device;
        ThreeFunctions(device);
        device.image[0x0018] = status;
        RmiFunctionMap map;
        const Result result = map.Scan(&device);
        EXPECT_TRUE(result.ok()) << result.message;
        EXPECT_EQ(map.order, (std::vector<uint8_t>{0x34, 0x01, 0x11}));
        EXPECT_EQ(map.functions.size(), 3u);
        EXPECT_EQ(map.inBootloader, status == 0x40);
        // An empty page costs one read, its first entry; the scan still visits each page up to
        // 127, since a function may sit behind empty ones.
        for (int page = 1; page < 128; ++page) EXPECT_EQ(device.ReadsOn(static_cast<uint8_t>(page)), 1u) << page;
        const FunctionDescriptor* f11 = map.Find(0x11);
        ASSERT_NE(f11, nullptr);
        EXPECT_EQ(f11->dataBase, 0x0070);
        EXPECT_EQ(f11->interruptSourceCount, 2);
        EXPECT_EQ(map.Find(0x12), nullptr);
    }
}

TEST(FunctionMapScan, DecodesAnEntryWithItsPage) {
    ImageDevice device;
    // F01 is there only so the scan can read the bootloader flag at its end; without it the result
    // would be code 7.
    device.Entry(0, 0xE9, {0x00, 0x15, 0x16, 0x18, 0x01, 0x01});
    // The page becomes the high byte of each base, so 0x10 on page 2 is 0x0210. The fifth byte
    // 0x61 is 0110 0001: bits 5 and 6 give version 3, the low bits one interrupt source. Page 1 is
    // empty, which must not stop the scan.
    device.Entry(2, 0xE9, {0x10, 0x20, 0x30, 0x40, 0x61, 0x11});
    RmiFunctionMap map;
    ASSERT_TRUE(map.Scan(&device).ok());
    const FunctionDescriptor* f11 = map.Find(0x11);
    ASSERT_NE(f11, nullptr);
    EXPECT_EQ(f11->queryBase, 0x0210);
    EXPECT_EQ(f11->commandBase, 0x0220);
    EXPECT_EQ(f11->controlBase, 0x0230);
    EXPECT_EQ(f11->dataBase, 0x0240);
    EXPECT_EQ(f11->version, 3);
    EXPECT_EQ(f11->interruptSourceCount, 1);
    EXPECT_EQ(f11->functionNumber, 0x11);
}

TEST(FunctionMapScan, AMirroredFlashFunctionOnALaterPageEndsTheScanAfterThatPage) {
    ImageDevice device;
    ThreeFunctions(device);
    for (uint8_t offset : {0xE9, 0xE3, 0xDD}) {
        // Copies the three entries to the same offsets on page 1, like a controller that shows its
        // first page again. The cast keeps the offset inside the page.
        for (int i = 0; i < 6; ++i) device.image[0x0100 | static_cast<uint8_t>(offset + i)] = device.image[offset + i];
    }
    RmiFunctionMap map;
    ASSERT_TRUE(map.Scan(&device).ok());
    EXPECT_EQ(map.order.size(), 3u);
    EXPECT_EQ(map.Find(0x34)->queryBase, 0x0020);  // the page-0 entry stays
    EXPECT_EQ(device.ReadsOn(1), 2u);              // F34 again, then F01 again ends the page
    EXPECT_EQ(device.ReadsOn(2), 0u);
}

TEST(FunctionMapScan, ARepeatedFunctionOtherwiseEndsItsPage) {
    struct Case {
        uint8_t repeated;
        // On page 3 the flag read lands on that page too, since F01's data base is then 0x0318;
        // this is why the count of four holds for each case.
        uint8_t page;
    } cases[] = {{0x01, 0}, {0x34, 0}, {0x01, 3}};
    for (const Case& c : cases) {
        ImageDevice device;
        const uint8_t p = c.page;
        device.Entry(p, 0xE9, {0x20, 0x00, 0x2F, 0x30, 0x01, 0x34});
        device.Entry(p, 0xE3, {0x00, 0x15, 0x16, 0x18, 0x01, 0x01});
        device.Entry(p, 0xDD, {0x00, 0x00, 0x00, 0x00, 0x00, c.repeated});
        // An F11 behind the repeat: it would show up in the order if the page were read on.
        device.Entry(p, 0xD7, {0x00, 0x00, 0x00, 0x00, 0x00, 0x11});
        RmiFunctionMap map;
        ASSERT_TRUE(map.Scan(&device).ok());
        EXPECT_EQ(map.order, (std::vector<uint8_t>{0x34, 0x01})) << int(c.repeated);
        EXPECT_EQ(device.ReadsOn(p), 4u);  // three entries, then the flag in F01 data
        // Only the page ends here. The last page is still read, unlike after an F34 that an
        // earlier page already gave.
        EXPECT_EQ(device.ReadsOn(127), 1u);
    }
}

TEST(FunctionMapScan, ReadsSevenEntriesOfAPageAndNeverAnEighth) {
    ImageDevice device;
    device.Entry(0, 0xE9, {0x00, 0x15, 0x16, 0x18, 0x01, 0x01});
    uint8_t number = 0x40;
    // Runs over 0xE3, 0xDD, 0xD7, 0xD1, 0xCB and 0xC5, six entries numbered 0x40 to 0x45, which
    // with F01 make seven.
    for (uint8_t offset = 0xE3; offset > 0xC0; offset = static_cast<uint8_t>(offset - 6))
        device.Entry(0, offset, {0, 0, 0, 0, 0, number++});
    // A valid entry in the eighth place, so it is the limit that stops the page and not an empty
    // entry.
    device.Entry(0, 0xBF, {0, 0, 0, 0, 0, 0x7F});
    RmiFunctionMap map;
    ASSERT_TRUE(map.Scan(&device).ok());
    EXPECT_EQ(map.order.size(), 7u);
    EXPECT_EQ(map.Find(0x7F), nullptr);
    EXPECT_EQ(std::count(device.reads.begin(), device.reads.end(), 0x00BF), 0);
}

TEST(FunctionMapScan, WithoutF01TheFlagReadFailsAndTheDeviceCountsAsRunningItsFirmware) {
    ImageDevice device;
    device.Entry(0, 0xE9, {0x20, 0x00, 0x2F, 0x30, 0x01, 0x34});
    RmiFunctionMap map;
    // Set beforehand to show that the scan itself clears the flag when F01 is missing.
    map.inBootloader = true;
    const Result result = map.Scan(&device);
    EXPECT_EQ(result.code, 7);
    EXPECT_STREQ(result.message, "specific RMI function is not found");
    EXPECT_FALSE(map.inBootloader);
    // The failure concerns the flag only; functions already found stay usable in the map.
    EXPECT_NE(map.Find(0x34), nullptr);
}

// Only the last PDT read decides: a failure on the last page fails the scan
// (the bootloader flag stays), one on page 0 only loses page 0's functions.
TEST(FunctionMapScan, TheLastReadDecidesTheResult) {
    {
        ImageDevice device;
        ThreeFunctions(device);
        device.failingPages = {127};
        RmiFunctionMap map;
        // Set beforehand: a failed last read ends the scan before the flag is touched, so true
        // must survive.
        map.inBootloader = true;
        const Result result = map.Scan(&device);
        EXPECT_EQ(result.code, 8);
        EXPECT_TRUE(map.inBootloader);
        EXPECT_EQ(map.order.size(), 3u);
    }
    {
        ImageDevice device;
        ThreeFunctions(device);
        device.failingPages = {0};
        RmiFunctionMap map;
        // Not 8: the later pages read well and wipe out the page-0 failure. What is left is a map
        // without F01, which gives 7.
        EXPECT_EQ(map.Scan(&device).code, 7);
        EXPECT_TRUE(map.order.empty());
    }
    RmiFunctionMap map;
    EXPECT_EQ(map.Scan(nullptr).code, 1);
}

TEST(FunctionMapScan, ANewScanStartsFromAnEmptyMapWithANewGeneration) {
    ImageDevice device;
    ThreeFunctions(device);
    RmiFunctionMap map;
    ASSERT_TRUE(map.Scan(&device).ok());
    const uint64_t first = map.generation();
    // Zeroing the third entry ends the table after F01, so an F11 still in the map could only come
    // from the first scan.
    device.Entry(0, 0xDD, {0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(map.Scan(&device).ok());
    EXPECT_EQ(map.order, (std::vector<uint8_t>{0x34, 0x01}));
    EXPECT_EQ(map.Find(0x11), nullptr);
    // The generation tells a holder that the map was refilled. The map owns its descriptors, so a
    // pointer Find gave before a new scan must not be used after it.
    EXPECT_NE(map.generation(), first);
    map.inBootloader = true;
    map.Clear();
    EXPECT_TRUE(map.functions.empty());
    // Clear drops the functions but leaves the bootloader flag alone.
    EXPECT_TRUE(map.inBootloader);
}

}  // namespace function_map_test
