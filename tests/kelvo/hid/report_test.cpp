/*
 * Checks the bytes of the reports for register writes, reads, attention, mode and bridge
 * configuration. Outgoing types are set up with Init, which validates lengths and counts, and then
 * written by Pack into a buffer that is compared byte by byte; incoming types are given literal
 * bytes through Unpack. The RMI and SPB dialects share report IDs but mark a long transfer
 * differently: RMI puts 0xFF in byte 1 and SPB puts 0. Multi-byte numbers go low byte first.
 */
#include "kelvo/hid/report.h"

#include <gtest/gtest.h>

#include <vector>

namespace report_test {

using namespace kelvo;
using Bytes = std::vector<uint8_t>;

// The first bytes of a packed report, and zeros after them up to its length.
void ExpectReport(const Bytes& report, const Bytes& head, size_t length) {
    // A failed ASSERT leaves just this helper, which keeps the loop from reading past a short
    // report. The calling test carries on.
    ASSERT_EQ(report.size(), length);
    for (size_t i = 0; i < length; ++i) {
        uint8_t expected = i < head.size() ? head[i] : 0;
        EXPECT_EQ(report[i], expected) << "byte " << i;
    }
}

template <typename Report>
Bytes Packed(const Report& report, size_t length) {
    // Filled with 0xEE so that a byte Pack fails to write, padding included, does not pass for a
    // zero.
    Bytes buffer(length, 0xEE);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(report.Pack(buffer), EHidStatus::kSuccess);
    return buffer;
}

TEST(WriteReportTest, LayoutsOfBothForms) {
    const Bytes data = {0xA1, 0xA2, 0xA3};
    CRMIWriteOutputReport rmi;
    // Address 0x1234 goes out as 0x34, 0x12, and byte 1 holds the data count of 3.
    ASSERT_EQ(rmi.Init(16, 0x1234, data), EHidStatus::kSuccess);
    ExpectReport(Packed(rmi, 16), {0x09, 0x03, 0x34, 0x12, 0xA1, 0xA2, 0xA3}, 16);

    // The first of several reports names the total in [1].
    ASSERT_EQ(rmi.Init(16, 0x0102, data, 40), EHidStatus::kSuccess);
    ExpectReport(Packed(rmi, 16), {0x09, 40, 0x02, 0x01, 0xA1, 0xA2, 0xA3}, 16);

    // 300 does not fit in byte 1, so 0xFF stands there and the total follows in bytes 4 and 5 as
    // 0x2C, 0x01.
    ASSERT_EQ(rmi.InitHeaderOnly(16, 0x0102, 300), EHidStatus::kSuccess);
    ExpectReport(Packed(rmi, 16), {0x09, 0xFF, 0x02, 0x01, 0x2C, 0x01}, 16);

    CSpbWriteOutputReport spb;
    ASSERT_EQ(spb.Init(16, 0xBEEF, data), EHidStatus::kSuccess);
    ExpectReport(Packed(spb, 16), {0x09, 0x03, 0xEF, 0xBE, 0xA1, 0xA2, 0xA3}, 16);
    // Long form: [1] = 0, total at [4..5], data from [6].
    ASSERT_EQ(spb.Init(16, 0xBEEF, data, 0x1234), EHidStatus::kSuccess);
    ExpectReport(Packed(spb, 16), {0x09, 0x00, 0xEF, 0xBE, 0x34, 0x12, 0xA1, 0xA2, 0xA3}, 16);
    // 256 is the first total that needs the SPB long form, as 255 still fits in byte 1.
    ASSERT_EQ(spb.InitHeaderOnly(16, 0xBEEF, 256), EHidStatus::kSuccess);
    ExpectReport(Packed(spb, 16), {0x09, 0x00, 0xEF, 0xBE, 0x00, 0x01}, 16);
}

TEST(WriteReportTest, RefusesWhatCannotBeDescribed) {
    const Bytes twelve(12, 0x55);
    const Bytes thirteen(13, 0x55);
    CRMIWriteOutputReport rmi;
    // 16 bytes less the four-byte header leave room for 12, so 13 must be refused.
    EXPECT_EQ(rmi.Init(16, 0, twelve), EHidStatus::kSuccess);
    EXPECT_EQ(rmi.Init(16, 0, thirteen), EHidStatus::kReportTooSmall);
    EXPECT_EQ(rmi.Init(519, 0, twelve), EHidStatus::kReportLengthLimit);
    // One data byte would fit behind the header here, so it is the report length of 5 itself that
    // is refused.
    EXPECT_EQ(rmi.Init(5, 0, Bytes{1}), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(rmi.Init(518, 0, Bytes(255, 1)), EHidStatus::kInvalidArgument);  // 0xFF is the header marker
    EXPECT_EQ(rmi.Init(518, 0, Bytes(254, 1)), EHidStatus::kSuccess);
    // A total may exceed the data in this report but not fall below it: 5 is less than the 12
    // bytes given.
    EXPECT_EQ(rmi.Init(16, 0, twelve, 5), EHidStatus::kInvalidArgument);  // total below the data
    // The total has a 16-bit field, so 0x10000 is one too many.
    EXPECT_EQ(rmi.InitHeaderOnly(16, 0, 0x10000), EHidStatus::kInvalidArgument);

    CSpbWriteOutputReport spb;
    // SPB marks the long form with 0, which leaves 255 usable as an ordinary count, unlike in RMI.
    EXPECT_EQ(spb.Init(518, 0, Bytes(255, 1)), EHidStatus::kSuccess);
    // The total moves the data from byte 4 to byte 6, so 16 bytes hold 10 instead of 12.
    EXPECT_EQ(spb.Init(16, 0, Bytes(11, 1), 300), EHidStatus::kReportTooSmall);  // long form holds 10
    EXPECT_EQ(spb.Init(16, 0, Bytes(10, 1), 300), EHidStatus::kSuccess);

    Bytes small(15);
    // The last call on this object was refused, so it is set up again before the buffer size is
    // tested: 15 bytes cannot take a 16-byte report.
    ASSERT_EQ(rmi.Init(16, 0, twelve), EHidStatus::kSuccess);
    EXPECT_EQ(rmi.Pack(small), EHidStatus::kReportTooSmall);
}

TEST(ReadRequestTest, LayoutsAtTheFormSwitch) {
    struct Case {
        RmiDialect dialect;
        uint32_t count;
        Bytes head;
    };
    // RMI changes form between 254 and 255, because 0xFF is its marker, and SPB between 255 and
    // 256. In the long form 4096 is 0x1000 and goes out as 0x00, 0x10.
    const Case cases[] = {
        {RmiDialect::kRmi, 1, {0x0A, 0x01, 0x34, 0x12, 0x00, 0x00}},
        {RmiDialect::kRmi, 254, {0x0A, 0xFE, 0x34, 0x12, 0x00, 0x00}},
        {RmiDialect::kRmi, 255, {0x0A, 0xFF, 0x34, 0x12, 0xFF, 0x00}},
        {RmiDialect::kRmi, 4096, {0x0A, 0xFF, 0x34, 0x12, 0x00, 0x10}},
        {RmiDialect::kSpb, 255, {0x0A, 0xFF, 0x34, 0x12, 0x00, 0x00}},
        {RmiDialect::kSpb, 256, {0x0A, 0x00, 0x34, 0x12, 0x00, 0x01}},
        {RmiDialect::kSpb, 65535, {0x0A, 0x00, 0x34, 0x12, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        CReadOutputReport request(c.dialect);
        ASSERT_EQ(request.Init(8, 0x1234, c.count), EHidStatus::kSuccess);
        ExpectReport(Packed(request, 8), c.head, 8);
    }
    CRMIReadOutputReport rmi;
    // Read requests stop at 512 bytes, a lower limit than the 518 accepted for writes.
    EXPECT_EQ(rmi.Init(513, 0, 1), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(rmi.Init(512, 0, 1), EHidStatus::kSuccess);
    EXPECT_EQ(rmi.Init(5, 0, 1), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(rmi.Init(64, 0, 65536), EHidStatus::kInvalidArgument);
}

TEST(ReadDataTest, CountRulesOfBothForms) {
    // expected is the number of bytes still wanted, trust says whether byte 1 is believed, and
    // taken is how many data bytes must be kept.
    struct Case {
        RmiDialect dialect;
        bool trust;
        uint32_t expected;
        Bytes report;
        EHidStatus status;
        size_t taken;
    };
    // A count of 0 separates the dialects: RMI takes nothing, while SPB takes the 4 bytes
    // expected. A trusted count above the expected one is an error and is not cut down. In the
    // last case 6 is within the 8 expected, but only 3 data bytes are present.
    const Case cases[] = {
        {RmiDialect::kRmi, true, 4, {0x0B, 4, 1, 2, 3, 4, 0, 0}, EHidStatus::kSuccess, 4},
        {RmiDialect::kRmi, true, 4, {0x0B, 2, 1, 2, 0, 0, 0, 0}, EHidStatus::kSuccess, 2},  // fewer: accepted
        {RmiDialect::kRmi, true, 4, {0x0B, 0, 0, 0, 0, 0, 0, 0}, EHidStatus::kSuccess, 0},  // nothing added
        {RmiDialect::kRmi, true, 4, {0x0B, 5, 1, 2, 3, 4, 5, 0}, EHidStatus::kDataCountTooLarge, 0},
        {RmiDialect::kRmi, false, 4, {0x0B, 9, 1, 2, 3, 4, 5, 0}, EHidStatus::kSuccess, 4},  // [1] ignored
        {RmiDialect::kSpb, true, 4, {0x0B, 0, 1, 2, 3, 4, 0, 0}, EHidStatus::kSuccess, 4},   // 0: the chunk
        {RmiDialect::kSpb, true, 4, {0x0B, 3, 1, 2, 3, 0, 0, 0}, EHidStatus::kSuccess, 3},
        {RmiDialect::kSpb, true, 4, {0x0B, 5, 1, 2, 3, 4, 5, 0}, EHidStatus::kDataCountTooLarge, 0},
        {RmiDialect::kRmi, true, 4, {0x0C, 4, 1, 2, 3, 4, 0, 0}, EHidStatus::kUnexpectedReportId, 0},
        {RmiDialect::kRmi, true, 4, {0x0B, 1}, EHidStatus::kReportTooSmall, 0},
        // The data announced must have arrived.
        {RmiDialect::kRmi, true, 8, {0x0B, 6, 1, 2, 3}, EHidStatus::kReportTooSmall, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        CReadInputReport report(c.dialect);
        // Unpack judges the count against these values, so they have to be set first.
        report.Expect(c.expected, c.trust);
        EXPECT_EQ(report.Unpack(c.report), c.status) << "case " << i;
        // On failure no data may be left behind, so a caller cannot take part of a bad report for
        // a result.
        EXPECT_EQ(report.Data().size(), c.taken) << "case " << i;
        if (!report.Data().empty()) {
            // Data starts at byte 2 of the report, which is 1 in each case that yields data.
            EXPECT_EQ(report.Data()[0], 1) << "case " << i;
        }
    }
}

TEST(AttentionReportTest, ReleaseAndAssert) {
    bool asserted = false;
    // Byte 1 being 0 means that attention is asserted, the reverse of what the value suggests.
    // 0x0C in that place means released.
    EXPECT_EQ(ParseAttentionReport(Bytes{0x0C, 0x00, 0, 0}, &asserted), EHidStatus::kSuccess);
    EXPECT_TRUE(asserted);
    EXPECT_EQ(ParseAttentionReport(Bytes{0x0C, 0x0C}, &asserted), EHidStatus::kSuccess);
    EXPECT_FALSE(asserted);
    EXPECT_EQ(ParseAttentionReport(Bytes{0x0C}, &asserted), EHidStatus::kReportTooSmall);
    EXPECT_EQ(ParseAttentionReport(Bytes{0x0B, 0x00}, &asserted), EHidStatus::kUnexpectedReportId);
    // The release report has the same two leading bytes that the parser reads as released, padded
    // to the requested length.
    ExpectReport(MakeAttentionReleaseReport(30), {0x0C, 0x0C}, 30);
}

TEST(ModeReportTest, SetAndIdentityBits) {
    CRMIModeFeatureReport mode;
    ASSERT_EQ(mode.Init(5, 3), EHidStatus::kSuccess);
    ExpectReport(Packed(mode, 5), {0x0F, 0x03, 0, 0, 0}, 5);
    EXPECT_EQ(mode.Init(2, 0), EHidStatus::kReportLengthLimit);

    struct Case {
        Bytes report;
        uint8_t mode;
        bool extended;
        uint32_t productType, physicalProtocol, firmwareState;
    };
    // The low two bits of byte 1 are the mode and bit 2 says whether byte 2 counts, so 0x06 is
    // mode 2 with identity. In byte 2, 0x80, 0x40 and 0x20 give product type, protocol and
    // firmware state, 1 when set and 2 when clear; 0 means not reported. 0x40 therefore reads as
    // 2, 1, 2.
    const Case cases[] = {
        {{0x0F, 0x01, 0xE0, 0, 0}, 1, false, 0, 0, 0},  // no bit 2: identity not reported
        {{0x0F, 0x06, 0xE0, 0, 0}, 2, true, 1, 1, 1},  {{0x0F, 0x04, 0x00, 0, 0}, 0, true, 2, 2, 2},
        {{0x0F, 0x07, 0x40, 0, 0}, 3, true, 2, 1, 2},  {{0x0F, 0x04, 0xA0}, 0, true, 1, 2, 1},
    };
    for (const Case& c : cases) {
        CRMIModeFeatureReport report;
        ASSERT_EQ(report.Unpack(c.report), EHidStatus::kSuccess);
        EXPECT_EQ(report.Mode(), c.mode);
        EXPECT_EQ(report.ExtendedFeature(), c.extended);
        EXPECT_EQ(report.ProductType(), c.productType);
        EXPECT_EQ(report.PhysicalProtocol(), c.physicalProtocol);
        EXPECT_EQ(report.FirmwareState(), c.firmwareState);
    }
    CRMIModeFeatureReport report;
    EXPECT_EQ(report.Unpack(Bytes{0x0E, 0x04, 0xE0}), EHidStatus::kUnexpectedReportId);
    // Byte 2 is required even though the mode itself sits in byte 1.
    EXPECT_EQ(report.Unpack(Bytes{0x0F, 0x04}), EHidStatus::kReportTooSmall);
}

TEST(ConfigReportTest, BridgeLiteRows) {
    CRMIPowerConfigReport power;
    ASSERT_EQ(power.Init(5), EHidStatus::kSuccess);
    power.SetState(kPowerStateOn);
    // Bytes 1 and 2 are the group and command that select the setting, and the last byte is the
    // power state.
    ExpectReport(Packed(power, 5), {0x0E, 0x04, 0x01, 0x01, 0x01}, 5);
    power.SetState(kPowerStateOff);
    ExpectReport(Packed(power, 5), {0x0E, 0x04, 0x01, 0x01, 0x00}, 5);

    CRMIAttentionConfigReport attention;
    ASSERT_EQ(attention.Init(5), EHidStatus::kSuccess);
    attention.SetEnabled(true);
    ExpectReport(Packed(attention, 5), {0x0E, 0x03, 0x02, 0x01, 0x00}, 5);
    ASSERT_EQ(attention.Init(5), EHidStatus::kSuccess);  // Init resets the fields
    ExpectReport(Packed(attention, 5), {0x0E, 0x03, 0x02, 0x00, 0x00}, 5);

    CRMIMcuResetConfigReport mcu;
    ASSERT_EQ(mcu.Init(5), EHidStatus::kSuccess);
    ExpectReport(Packed(mcu, 5), {0x0E, 0x02, 0x03, 0x00, 0x00}, 5);
    // The two reset reports are commands, so reading one back is refused even when the bytes are
    // well formed.
    EXPECT_EQ(mcu.Unpack(Bytes{0x0E, 2, 3, 0, 0}), EHidStatus::kNotSupported);

    CRMIExternalResetConfigReport reset;
    ASSERT_EQ(reset.Init(5), EHidStatus::kSuccess);
    reset.SetLevel(1);
    // The duration has one byte in the report, so 0x1234 goes out as 0x34.
    reset.SetDuration(0x1234);
    ExpectReport(Packed(reset, 5), {0x0E, 0x04, 0x04, 0x01, 0x34}, 5);
    // Level 2 is sent as 0, and the duration set before stays in place.
    reset.SetLevel(2);
    ExpectReport(Packed(reset, 5), {0x0E, 0x04, 0x04, 0x00, 0x34}, 5);
    EXPECT_EQ(reset.Unpack(Bytes{0x0E, 4, 4, 0, 0}), EHidStatus::kNotSupported);

    // The feature length must be five: shorter cannot hold [3..4], longer is refused.
    EXPECT_EQ(power.Init(4), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(power.Init(6), EHidStatus::kReportLengthLimit);
    Bytes buffer(6);
    // Pack checks the length too: a buffer longer than five bytes is refused, not padded.
    EXPECT_EQ(power.Pack(buffer), EHidStatus::kReportLengthLimit);
}

TEST(ConfigReportTest, ReadBack) {
    CRMIPowerConfigReport power;
    ASSERT_EQ(power.Unpack(Bytes{0x0E, 0x04, 0x01, 0x01, 0x01}), EHidStatus::kSuccess);
    EXPECT_EQ(power.State(), kPowerStateOn);
    EXPECT_EQ(power.Group(), 0x04);
    EXPECT_EQ(power.Command(), 0x01);
    // A state byte of 2 reads as off, so a nonzero value is not enough to mean on.
    ASSERT_EQ(power.Unpack(Bytes{0x0E, 0x04, 0x01, 0x01, 0x02}), EHidStatus::kSuccess);
    EXPECT_EQ(power.State(), kPowerStateOff);
    EXPECT_EQ(power.Unpack(Bytes{0x0F, 0x04, 0x01, 0x01, 0x01}), EHidStatus::kUnexpectedReportId);
    // Four bytes end before the state at byte 4, so the report is refused.
    EXPECT_EQ(power.Unpack(Bytes{0x0E, 0x04, 0x01, 0x01}), EHidStatus::kReportTooSmall);

    CRMIAttentionConfigReport attention;
    // The enabled flag is in byte 3, not in the last byte where the power state sits.
    ASSERT_EQ(attention.Unpack(Bytes{0x0E, 0x03, 0x02, 0x01, 0x00}), EHidStatus::kSuccess);
    EXPECT_TRUE(attention.Enabled());
    ASSERT_EQ(attention.Unpack(Bytes{0x0E, 0x03, 0x02, 0x00, 0x00}), EHidStatus::kSuccess);
    EXPECT_FALSE(attention.Enabled());
}

}  // namespace
