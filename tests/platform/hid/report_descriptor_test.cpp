/*
 * Checks the way from a HID report descriptor to the reports a caller sees. Descriptor bytes are
 * first parsed into one set of caps per top-level collection: its lengths, report ids, and the
 * buttons and values with their bit offsets. The shaping functions then use those caps to fit raw
 * reports to a collection, so a wrong length in the parser would show up in them as well.
 * Malformed descriptors have to fail with a message and leave no collections.
 */
#include "platform/hid/report_descriptor.h"

#include <gtest/gtest.h>

#include "platform/hid/report_shaping.h"
#include "tests/platform/hid/test_descriptors.h"

namespace platform {
namespace report_descriptor_test {

// Indexes into the per-kind arrays of the caps: input, output, feature.
constexpr size_t kIn = 0, kOut = 1, kFeat = 2;

// One row of the table below. The arrays hold input, output and feature in that order. A length
// counts the report id byte even for a device that sends none, and is 0 when the collection has no
// report of that kind; buttons, values and links are numbers of entries, not of single fields.
struct Expected {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t usagePage, usage;
    std::array<uint16_t, 3> lengths;
    std::array<std::vector<uint8_t>, 3> ids;
    std::array<size_t, 3> buttons;
    std::array<size_t, 3> values;
    size_t links;
};

class HidDescriptorTable : public ::testing::TestWithParam<Expected> {};

TEST_P(HidDescriptorTable, GivesTheCollectionCaps) {
    const Expected& e = GetParam();
    HidReportDescriptor d;
    HidDescriptorError error;
    ASSERT_TRUE(ParseHidReportDescriptor(e.bytes, d, &error)) << error.message << " at " << error.offset;
    ASSERT_EQ(d.collections.size(), 1u);
    const HidCollectionCaps& c = d.collections[0];
    EXPECT_EQ(c.usagePage, e.usagePage);
    EXPECT_EQ(c.usage, e.usage);
    EXPECT_EQ(c.reportByteLength, e.lengths);
    // The kind is in each message because all three share these lines, and a failure would not
    // tell them apart.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(c.reportIds[k], e.ids[k]) << "kind " << k;
        EXPECT_EQ(c.buttonCaps[k].size(), e.buttons[k]) << "kind " << k;
        EXPECT_EQ(c.valueCaps[k].size(), e.values[k]) << "kind " << k;
    }
    EXPECT_EQ(c.linkCollections.size(), e.links);
}

// The keyboard row shows how lengths come about. Its input ends with six 8-bit keys that start at
// bit 16, so 16 + 48 = 64 bits or 8 bytes, and the id byte makes 9. A device without report ids
// lists the single id 0, while the vendor row has two ids each for input and output, and its
// length is that of the longest report.
INSTANTIATE_TEST_SUITE_P(
    RealDevices, HidDescriptorTable,
    ::testing::Values(
        Expected{"mouse", hid_test::kMouse, 0x01, 0x02, {4, 0, 0}, {{{0}, {}, {}}}, {1, 0, 0}, {2, 0, 0}, 2},
        Expected{"keyboard",
                 hid_test::kKeyboard,
                 0x01,
                 0x06,
                 {9, 2, 0},
                 {{{0}, {0}, {}}},
                 {2, 1, 0},
                 {0, 0, 0},
                 1},
        Expected{
            "finger", hid_test::kFinger, 0x0D, 0x04, {8, 0, 2}, {{{1}, {}, {2}}}, {2, 0, 0}, {4, 0, 1}, 2},
        Expected{"vendor",
                 hid_test::kVendor,
                 0xFF00,
                 0x01,
                 {64, 64, 5},
                 {{{0x0B, 0x0C}, {0x09, 0x0A}, {0x0F}}},
                 {0, 0, 0},
                 {2, 2, 1},
                 1},
        Expected{"pen", hid_test::kPen, 0x0D, 0x02, {8, 0, 0}, {{{5}, {}, {}}}, {5, 0, 0}, {3, 0, 0}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HidReportDescriptor, MouseFieldsLieWhereTheDescriptorPutsThem) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::kMouse, d));
    const HidCollectionCaps& c = d.collections[0];
    const HidButtonCaps& b = c.buttonCaps[kIn][0];
    EXPECT_TRUE(b.isRange);
    EXPECT_EQ(b.usagePage, 0x09);
    EXPECT_EQ(b.usageMin, 1);
    EXPECT_EQ(b.usageMax, 3);
    // The buttons sit in the inner collection, entry 1, whose usage is Pointer, not directly in
    // the mouse collection, entry 0.
    EXPECT_EQ(b.linkCollection, 1);
    EXPECT_EQ(b.linkUsage, 0x01);
    EXPECT_EQ(b.reportCount, 3);
    const HidValueCaps& x = c.valueCaps[kIn][0];
    const HidValueCaps& y = c.valueCaps[kIn][1];
    EXPECT_EQ(x.usageMin, 0x30);
    EXPECT_EQ(y.usageMin, 0x31);
    // Bit offsets leave out the id byte. The three button bits are padded to a full byte, so X
    // starts at bit 8 and Y at 16; Y ends at bit 24, which is 3 bytes, and the id byte makes the
    // length of 4 in the table.
    EXPECT_EQ(x.bitOffset, 8u);
    EXPECT_EQ(y.bitOffset, 16u);
    EXPECT_EQ(x.bitSize, 8);
    EXPECT_EQ(x.logicalMin, -127);
    EXPECT_EQ(x.logicalMax, 127);
    EXPECT_FALSE(x.isAbsolute);
    // Link collections form a tree by index: the outer one names its first child, and the child
    // names its parent.
    EXPECT_EQ(c.linkCollections[0].firstChild, 1);
    EXPECT_EQ(c.linkCollections[1].parent, 0);
}

TEST(HidReportDescriptor, FingerValuesCarryUnitsAndLinkCollection) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::kFinger, d));
    const HidCollectionCaps& c = d.collections[0];
    const auto& values = c.valueCaps[kIn];
    ASSERT_EQ(values.size(), 4u);
    const HidValueCaps& x = values[1];
    EXPECT_EQ(x.usagePage, 0x01);
    EXPECT_EQ(x.usageMin, 0x30);
    EXPECT_EQ(x.reportId, 1);
    EXPECT_EQ(x.logicalMax, 4095);
    EXPECT_EQ(x.physicalMax, 1205);
    // The exponent is signed. Unit 0x11 is the centimetre, so a physical maximum of 1205 with
    // exponent -2 means 12.05 cm for the logical maximum of 4095.
    EXPECT_EQ(x.unitExponent, -2);
    EXPECT_EQ(x.units, 0x11u);
    EXPECT_EQ(x.linkCollection, 1);
    EXPECT_EQ(x.linkUsagePage, 0x0D);
    EXPECT_EQ(x.linkUsage, 0x22);
    EXPECT_EQ(x.bitOffset, 16u);
    const HidValueCaps& count = values[3];
    EXPECT_EQ(count.usageMin, 0x54);
    // The contact count lies in the top-level collection itself, as it belongs to the whole report
    // and not to one finger.
    EXPECT_EQ(count.linkCollection, 0);
    EXPECT_EQ(count.bitOffset, 48u);
}

TEST(HidReportDescriptor, KeyboardArrayIsOneButtonCapsOfSelectors) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::kKeyboard, d));
    const HidButtonCaps& keys = d.collections[0].buttonCaps[kIn][1];
    // In an array each field holds the number of a pressed key, not one bit per key. That is why a
    // single entry with six 8-bit fields covers the usages 0x00 to 0x65.
    EXPECT_TRUE(keys.isArray);
    EXPECT_EQ(keys.usageMin, 0x00);
    EXPECT_EQ(keys.usageMax, 0x65);
    EXPECT_EQ(keys.reportSize, 8);
    EXPECT_EQ(keys.reportCount, 6);
    EXPECT_EQ(keys.bitOffset, 16u);
    EXPECT_EQ(d.collections[0].buttonCaps[kOut][0].usagePage, 0x08);
}

// The joined descriptor holds a vendor, a finger and a pen collection, in that order. Each keeps
// its own lengths and ids: the finger is still 8 bytes long, as when it is parsed alone, and the
// pen knows id 5 but not the finger's id 1.
TEST(HidReportDescriptor, TouchModuleGivesOneViewPerCollection) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::TouchModule(), d));
    ASSERT_EQ(d.collections.size(), 3u);
    EXPECT_TRUE(d.usesReportIds);
    EXPECT_EQ(d.collections[0].usagePage, 0xFF00);
    EXPECT_EQ(d.collections[1].usage, 0x04);
    EXPECT_EQ(d.collections[2].usage, 0x02);
    EXPECT_EQ(d.collections[1].InputReportByteLength(), 8);
    EXPECT_TRUE(d.collections[2].HasReportId(HidReportKind::kInput, 5));
    EXPECT_FALSE(d.collections[2].HasReportId(HidReportKind::kInput, 1));
}

TEST(HidReportDescriptor, LastUsageTakesTheFieldsLeftOver) {
    // Usage X, then three 16-bit fields: one value caps covering all three.
    const std::vector<uint8_t> bytes = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x30, 0x09,
                                        0x31, 0x09, 0x32, 0x09, 0x33, 0x75, 0x10, 0x95, 0x02,
                                        0x81, 0x02, 0x09, 0x30, 0x95, 0x03, 0x81, 0x02, 0xC0};
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(bytes, d));
    const auto& values = d.collections[0].valueCaps[kIn];
    ASSERT_EQ(values.size(), 3u);  // X and Y of the first item (Z, Rx dropped), X of the second
    EXPECT_EQ(values[1].usageMin, 0x31);
    EXPECT_EQ(values[2].reportCount, 3);
    // The first item took two 16-bit fields, so the second starts at bit 32. Its three fields end
    // at 32 + 48 = 80 bits, the 10 bytes added to the id byte below.
    EXPECT_EQ(values[2].bitOffset, 32u);
    EXPECT_EQ(d.collections[0].InputReportByteLength(), 1 + 10);
}

TEST(HidReportDescriptor, PushPopAndLongItemsAndExtendedUsages) {
    const std::vector<uint8_t> bytes = {
        0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,        // generic desktop mouse
        0xFE, 0x02, 0x10, 0xAA, 0xBB,              // a long item: skipped
        0xA4, 0x05, 0x09, 0x75, 0x01, 0x95, 0x02,  // push; buttons page
        0x0B, 0x01, 0x00, 0x0D, 0x00,              // extended usage: digitizer page, usage 1
        0x81, 0x02, 0xB4, 0x09, 0x30, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02,  // pop: page 1 again
        0xC0};
    HidReportDescriptor d;
    HidDescriptorError error;
    ASSERT_TRUE(ParseHidReportDescriptor(bytes, d, &error)) << error.message;
    const HidCollectionCaps& c = d.collections[0];
    ASSERT_EQ(c.buttonCaps[kIn].size(), 1u);
    // The four-byte usage carries its own page in the upper half, 0x000D0001, and that wins over
    // the buttons page set just before it.
    EXPECT_EQ(c.buttonCaps[kIn][0].usagePage, 0x0D);
    EXPECT_EQ(c.buttonCaps[kIn][0].reportCount, 2);
    ASSERT_EQ(c.valueCaps[kIn].size(), 1u);
    // Pop brings back the page saved by push, so the plain usage 0x30 is X on page 1 again.
    // Without it the field would land on the buttons page.
    EXPECT_EQ(c.valueCaps[kIn][0].usagePage, 0x01);
    EXPECT_EQ(c.valueCaps[kIn][0].bitOffset, 2u);
    // Two 1-bit fields and one 8-bit field make 10 bits, rounded up to 2 bytes, plus the id byte.
    EXPECT_EQ(c.InputReportByteLength(), 3);
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

class HidDescriptorRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(HidDescriptorRefused, WithAnError) {
    HidReportDescriptor d;
    // Filled beforehand so that the last check proves something: a refused descriptor must clear
    // what the caller's object held, not just leave it alone.
    d.collections.resize(2);
    HidDescriptorError error;
    EXPECT_FALSE(ParseHidReportDescriptor(GetParam().bytes, d, &error));
    EXPECT_FALSE(error.message.empty());
    EXPECT_TRUE(d.collections.empty());
}

// Opens the given number of collections inside one another and closes them all, so depth is the
// only thing that changes between an accepted and a refused descriptor. The outermost collection
// counts too.
std::vector<uint8_t> Nested(size_t depth) {
    std::vector<uint8_t> b = {0x05, 0x01, 0x09, 0x02};
    for (size_t i = 0; i < depth; ++i) b.insert(b.end(), {0xA1, 0x00});
    for (size_t i = 0; i < depth; ++i) b.push_back(0xC0);
    return b;
}

// The pushes are never popped. A closed collection follows them, so the descriptor does not
// consist of pushes alone.
std::vector<uint8_t> Pushes(size_t count) {
    std::vector<uint8_t> b(count, 0xA4);
    b.insert(b.end(), {0x09, 0x02, 0xA1, 0x01, 0xC0});
    return b;
}

// Each row breaks one rule. In truncated_item the prefix 0x26 promises two data bytes and one
// follows. In mixed_report_ids a field comes before the first report id. In report_too_long 65535
// fields of 32 bits make 262140 bytes. In report_count_above_16_bits the count is 0x10000, which
// cut to 16 bits would turn into 0 and pass unnoticed. The last three rows go one past a limit, so
// they follow the constants when those change.
INSTANTIATE_TEST_SUITE_P(
    Malformed, HidDescriptorRefused,
    ::testing::Values(
        BadCase{"empty", {}}, BadCase{"truncated_item", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x26, 0xFF}},
        BadCase{"truncated_long_item", {0xFE, 0x05, 0x00, 0x01}},
        BadCase{"unclosed_collection", {0x09, 0x02, 0xA1, 0x01}}, BadCase{"end_without_collection", {0xC0}},
        BadCase{"report_id_zero", {0x09, 0x02, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
        BadCase{"main_outside_collection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        BadCase{"pop_without_push", {0xB4}},
        BadCase{"mixed_report_ids",
                {0x09, 0x02, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02, 0xC0}},
        BadCase{"report_too_long", {0x09, 0x02, 0xA1, 0x01, 0x75, 0x20, 0x96, 0xFF, 0xFF, 0x81, 0x02, 0xC0}},
        BadCase{"report_count_above_16_bits",
                {0x09, 0x02, 0xA1, 0x01, 0x75, 0x01, 0x97, 0x00, 0x00, 0x01, 0x00, 0x81, 0x03, 0xC0}},
        BadCase{"too_deep", Nested(kHidMaxNesting + 1)},
        BadCase{"too_many_pushes", Pushes(kHidMaxNesting + 1)},
        BadCase{"too_long", std::vector<uint8_t>(kHidMaxDescriptorBytes + 1, 0x00)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HidReportDescriptor, DepthAtTheBoundIsAccepted) {
    HidReportDescriptor d;
    // Together with too_deep, one level more, this fixes the limit as inclusive.
    EXPECT_TRUE(ParseHidReportDescriptor(Nested(kHidMaxNesting), d));
}

// The collection view of the input reports a node delivers.
TEST(HidReportShaping, ViewDropsOtherCollectionsAndTellsCutReports) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::TouchModule(), d));
    const HidCollectionCaps& finger = d.collections[1];
    // The 0xEE filler makes stale bytes visible: the zeros expected after a short report must have
    // been written by the shaping.
    std::vector<uint8_t> out(finger.InputReportByteLength(), 0xEE);
    const std::vector<uint8_t> vendor = {0x0B, 0x02, 0x11, 0x22};
    // Id 0x0B belongs to the vendor collection, so the finger view drops the report instead of
    // calling it malformed.
    EXPECT_EQ(ShapeInputReport(finger, true, vendor, out), HidInputShape::kDrop);
    // A finger report cut on the way is not one whose missing bytes were zeros.
    const std::vector<uint8_t> cutFinger = {0x01, 0x03, 0x07};
    size_t shaped = 0;
    ASSERT_EQ(ShapeInputReport(finger, true, cutFinger, out, &shaped), HidInputShape::kTooShort);
    // The count tells how many leading bytes are real, so a caller can tell the 3 received bytes
    // from the 5 zeros of padding.
    EXPECT_EQ(shaped, 3u);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x03, 0x07, 0, 0, 0, 0, 0}));
    const std::vector<uint8_t> whole = {0x01, 0x03, 0x07, 1, 2, 3, 4, 5};
    ASSERT_EQ(ShapeInputReport(finger, true, whole, out), HidInputShape::kDeliver);
    EXPECT_EQ(out, whole);
    const std::vector<uint8_t> tooLong(9, 0x01);
    EXPECT_EQ(ShapeInputReport(finger, true, tooLong, out), HidInputShape::kTooLong);
    // With no bytes there is no id to match, so an empty report is dropped, not called too short.
    EXPECT_EQ(ShapeInputReport(finger, true, {}, out), HidInputShape::kDrop);
}

// Reports of one collection differ in length by design: each is whole at its own
// declared length and padded to the longest; only one cut below it is short.
TEST(HidReportShaping, ReportsShorterByDesignAreWholeAtTheirOwnLength) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::kVendor, d));
    const HidCollectionCaps& vendor = d.collections[0];
    ASSERT_EQ(vendor.InputReportByteLength(), 64);
    // Lengths per id include the id byte, and 0 stands for an id the collection does not declare
    // for this kind, such as 0x0D.
    EXPECT_EQ(vendor.ReportIdByteLength(HidReportKind::kInput, 0x0C), 2);
    EXPECT_EQ(vendor.ReportIdByteLength(HidReportKind::kInput, 0x0B), 64);
    EXPECT_EQ(vendor.ReportIdByteLength(HidReportKind::kInput, 0x0D), 0);
    std::vector<uint8_t> out(64, 0xEE);
    const std::vector<uint8_t> attention = {0x0C, 0x0C};
    // Two bytes are all that id 0x0C declares, so the report is whole although the buffer takes
    // 64. The rest is padded with zeros.
    ASSERT_EQ(ShapeInputReport(vendor, true, attention, out), HidInputShape::kDeliver);
    EXPECT_EQ(out[1], 0x0C);
    EXPECT_EQ(out[63], 0);
    std::vector<uint8_t> data(64, 0x11);
    data[0] = 0x0B;
    EXPECT_EQ(ShapeInputReport(vendor, true, data, out), HidInputShape::kDeliver);
    // One byte below the 64 declared for id 0x0B. The shorter length of 0x0C must not excuse it.
    data.resize(63);
    EXPECT_EQ(ShapeInputReport(vendor, true, data, out), HidInputShape::kTooShort);
}

TEST(HidReportShaping, ReportsWithoutIdsGetAZeroIdByte) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::kMouse, d));
    std::vector<uint8_t> out(4);
    const std::vector<uint8_t> raw = {0x01, 0x05, 0xFB};
    ASSERT_EQ(ShapeInputReport(d.collections[0], false, raw, out), HidInputShape::kDeliver);
    // The zero goes in front and the raw bytes move up by one, so callers find data at index 1
    // whether or not the device uses ids.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x01, 0x05, 0xFB}));
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    // Four raw bytes would fill the buffer exactly, but with the id byte in front they need 5.
    EXPECT_EQ(ShapeInputReport(d.collections[0], false, four, out), HidInputShape::kTooLong);
    const std::vector<uint8_t> cut = {0x01, 0x05};
    size_t shaped = 0;
    EXPECT_EQ(ShapeInputReport(d.collections[0], false, cut, out, &shaped), HidInputShape::kTooShort);
    // The count includes the id byte that was put in: 1 + 2 received bytes.
    EXPECT_EQ(shaped, 3u);
}

TEST(HidReportShaping, OutgoingReportsArePaddedAndChecked) {
    HidReportDescriptor d;
    ASSERT_TRUE(ParseHidReportDescriptor(hid_test::kVendor, d));
    const HidCollectionCaps& c = d.collections[0];
    std::vector<uint8_t> wire;
    const std::vector<uint8_t> write = {0x09, 0x01, 0x00, 0x55};
    ASSERT_EQ(ShapeOutgoingReport(c, true, HidReportKind::kOutput, write, wire), HidStatus::kOk);
    // The 4 bytes given grow to the collection's output length, with zeros after the data.
    ASSERT_EQ(wire.size(), 64u);
    EXPECT_EQ(wire[3], 0x55);
    EXPECT_EQ(wire[63], 0x00);
    const std::vector<uint8_t> inputId = {0x0B, 0x01};
    // 0x0B is an input id here. Ids are checked against the kind being sent, so it is refused as
    // output.
    EXPECT_EQ(ShapeOutgoingReport(c, true, HidReportKind::kOutput, inputId, wire),
              HidStatus::kInvalidArgument);
    const std::vector<uint8_t> tooLong(65, 0x09);
    EXPECT_EQ(ShapeOutgoingReport(c, true, HidReportKind::kOutput, tooLong, wire),
              HidStatus::kInvalidArgument);
    EXPECT_EQ(ShapeOutgoingReport(c, true, HidReportKind::kOutput, {}, wire), HidStatus::kInvalidArgument);
    const std::vector<uint8_t> feature(16, 0x0F);
    // The request has the 5 bytes the descriptor declares for the feature report, not the 16 of
    // the caller's larger buffer.
    EXPECT_EQ(FeatureRequestLength(c, true, feature), 5u);
    const std::vector<uint8_t> badFeature = {0x0E, 0, 0, 0, 0};
    // A length of 0 is the refusal, and no valid request can have it, as the id byte alone counts
    // 1.
    EXPECT_EQ(FeatureRequestLength(c, true, badFeature), 0u);
}

}  // namespace
}  // namespace platform
