/*
 * Checks how a register transfer is cut into HID output reports and how the input reports of a
 * read are joined again, without a device. On the write side BuildWriteReports makes the reports
 * from a byte pattern, and ModuleWriteDecoder takes them one by one and rebuilds the bytes. On the
 * read side ModuleReadReplies plays the module and ReadAssembler collects its reports into the
 * caller's buffer. The remaining tests pin exact bytes, length limits and error codes. Decoder and
 * assembler both carry state from report to report, so reports must be fed in order.
 */
#include "kelvo/hid/report_transfer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace report_transfer_test {

using namespace kelvo;
using Bytes = std::vector<uint8_t>;

// The step of 7 is odd, so the values run through 256 different bytes before they repeat: 3, 10,
// 17 and so on. A chunk that is lost, doubled or moved by less than 256 bytes therefore shows up
// in a plain comparison.
Bytes Pattern(size_t count) {
    Bytes data(count);
    for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

// Reads write reports as the module does, written from the report formats
// alone, so it cannot share a mistake with the sender.
struct ModuleWriteDecoder {
    RmiDialect dialect;
    uint32_t outputLength;
    uint16_t address;
    Bytes received;
    size_t pending = 0;

    // Keeps the byte count still owed in pending: zero means the next report opens a transfer,
    // anything else makes it a continuation. The ASSERT macros return from this method alone, so
    // the caller has to look for a fatal failure before it feeds the next report.
    void Take(const Bytes& report) {
        ASSERT_EQ(report.size(), outputLength);
        ASSERT_EQ(report[0], 0x09);
        ASSERT_EQ(report[2] | (report[3] << 8), address);  // the address never advances
        const size_t m = outputLength - 4;
        size_t count = 0;
        size_t at = 4;         // where the data start
        size_t fieldsEnd = 4;  // where the fixed fields end
        if (pending == 0) {
            // The marker in byte 1 differs by dialect: 0xFF for RMI, 0x00 for SPB. With it the
            // total sits in bytes 4 and 5, low byte first; without it byte 1 is itself the total,
            // not the size of this chunk.
            bool header = dialect == RmiDialect::kRmi ? report[1] == 0xFF : report[1] == 0x00;
            size_t total = header ? static_cast<size_t>(report[4] | (report[5] << 8)) : report[1];
            ASSERT_GT(total, 0u);
            if (header) {
                fieldsEnd = 6;
                at = 6;
                // An RMI header report brings no data. An SPB one fills what the two length bytes
                // leave, so length 64 gives 58 bytes, and length 6 gives none.
                count = dialect == RmiDialect::kRmi ? 0 : std::min(m - 2, total);
            } else {
                count = std::min(total, m);
            }
            pending = total;
        } else {
            count = report[1];
            ASSERT_GT(count, 0u);
            ASSERT_LE(count, m);
            // In RMI 0xFF marks a header, so a continuation may hold 254 bytes at most; SPB may
            // use the full 255.
            if (dialect == RmiDialect::kRmi) {
                ASSERT_NE(count, 0xFFu);
            }
        }
        ASSERT_LE(count, pending);
        ASSERT_LE(at + count, report.size());
        received.insert(received.end(), report.begin() + at, report.begin() + at + count);
        pending -= count;
        for (size_t i = std::max(fieldsEnd, at + count); i < report.size(); ++i) {
            ASSERT_EQ(report[i], 0) << "padding " << i;
        }
    }
};

struct WriteCase {
    RmiDialect dialect;
    uint32_t outputLength;
    size_t count;
    size_t reports;
};

TEST(WriteChunkingTest, EveryTransferArrivesWhole) {
    const WriteCase cases[] = {
        // output length 64: 60 data bytes per report
        {RmiDialect::kRmi, 64, 1, 1},
        {RmiDialect::kRmi, 64, 60, 1},
        {RmiDialect::kRmi, 64, 61, 2},
        {RmiDialect::kRmi, 64, 254, 5},
        {RmiDialect::kRmi, 64, 255, 6},  // header-only, then 5 continuations
        {RmiDialect::kRmi, 64, 256, 6},
        {RmiDialect::kRmi, 64, 4096, 70},
        {RmiDialect::kRmi, 64, 65535, 1 + 1093},
        {RmiDialect::kSpb, 64, 1, 1},
        {RmiDialect::kSpb, 64, 60, 1},
        {RmiDialect::kSpb, 64, 61, 2},
        {RmiDialect::kSpb, 64, 255, 5},  // still the short form
        {RmiDialect::kSpb, 64, 256, 5},  // long form: 58 bytes first, then 60 each
        {RmiDialect::kSpb, 64, 4096, 69},
        {RmiDialect::kSpb, 64, 65535, 1093},
        // the largest output length: at most 254 (RMI) or 255 (SPB) per report
        {RmiDialect::kRmi, 518, 254, 1},
        {RmiDialect::kRmi, 518, 255, 3},
        {RmiDialect::kRmi, 518, 4096, 1 + 17},
        {RmiDialect::kSpb, 518, 255, 1},
        {RmiDialect::kSpb, 518, 256, 1},  // long form carries up to 512
        {RmiDialect::kSpb, 518, 513, 2},
        {RmiDialect::kSpb, 518, 4096, 1 + 15},
        // the smallest output length: 2 bytes per report
        {RmiDialect::kRmi, 6, 3, 2},
        {RmiDialect::kRmi, 6, 300, 151},
        {RmiDialect::kSpb, 6, 300, 151},
    };
    // Worked case, SPB length 64 with 4096 bytes: 58 go in the first report, the other 4038 need
    // 68 more of up to 60 bytes, 69 in all. RMI needs a header and 69 continuations, 70 in all.
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.dialect == RmiDialect::kRmi ? "RMI" : "SPB") << " length "
                                        << c.outputLength << " count " << c.count);
        Bytes data = Pattern(c.count);
        EHidStatus status{};
        auto reports = BuildWriteReports(c.dialect, c.outputLength, 0x0412, data, &status);
        ASSERT_EQ(status, EHidStatus::kSuccess);
        EXPECT_EQ(reports.size(), c.reports);
        ModuleWriteDecoder module{c.dialect, c.outputLength, 0x0412, {}};
        for (const Bytes& report : reports) {
            module.Take(report);
            // A failed ASSERT inside Take ends just that call; going on would decode later reports
            // against a stale pending count.
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_EQ(module.pending, 0u);
        EXPECT_EQ(module.received, data);
    }
}

TEST(WriteChunkingTest, ExactBytesAroundTheReportSize) {
    // 16-byte reports carry 12 bytes: 12 is one report, 13 a total and a continuation.
    Bytes data = Pattern(13);
    auto one = BuildWriteReports(RmiDialect::kRmi, 16, 0x0102, std::span(data).first(12));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0][1], 12);
    auto two = BuildWriteReports(RmiDialect::kRmi, 16, 0x0102, data);
    ASSERT_EQ(two.size(), 2u);
    // Byte 1 of the first report is the total of 13, though 12 bytes fit; the second report
    // carries its own count of 1.
    EXPECT_EQ(Bytes(two[0].begin(), two[0].begin() + 5), (Bytes{0x09, 13, 0x02, 0x01, data[0]}));
    EXPECT_EQ(Bytes(two[1].begin(), two[1].begin() + 6), (Bytes{0x09, 1, 0x02, 0x01, data[12], 0}));

    // 255 bytes, RMI: header only; SPB: short form.
    Bytes big = Pattern(256);
    auto rmi = BuildWriteReports(RmiDialect::kRmi, 64, 0x0102, std::span(big).first(255));
    // 255 would clash with the RMI marker in the short form, so it goes to the long form: marker
    // 0xFF, then 0x00FF as FF 00, and the data start in the next report.
    EXPECT_EQ(Bytes(rmi[0].begin(), rmi[0].begin() + 7), (Bytes{0x09, 0xFF, 0x02, 0x01, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(rmi[1][1], 60);
    EXPECT_EQ(rmi[1][4], big[0]);
    auto spb = BuildWriteReports(RmiDialect::kSpb, 64, 0x0102, std::span(big).first(255));
    EXPECT_EQ(Bytes(spb[0].begin(), spb[0].begin() + 5), (Bytes{0x09, 0xFF, 0x02, 0x01, big[0]}));
    auto spbLong = BuildWriteReports(RmiDialect::kSpb, 64, 0x0102, big);
    EXPECT_EQ(Bytes(spbLong[0].begin(), spbLong[0].begin() + 7),
              (Bytes{0x09, 0x00, 0x02, 0x01, 0x00, 0x01, big[0]}));
    // The first 58 bytes lie at offsets 6 to 63, so the last is big[57] and the continuation opens
    // with big[58].
    EXPECT_EQ(spbLong[0][63], big[57]);
    EXPECT_EQ(spbLong[1][1], 60);
    EXPECT_EQ(spbLong[1][4], big[58]);
}

TEST(WriteChunkingTest, RefusedBeforeAnythingIsSent) {
    Bytes data = Pattern(65536);
    EHidStatus status{};
    EXPECT_TRUE(BuildWriteReports(RmiDialect::kRmi, 64, 0, data, &status).empty());
    EXPECT_EQ(status, EHidStatus::kInvalidArgument);
    EXPECT_TRUE(BuildWriteReports(RmiDialect::kRmi, 5, 0, std::span(data).first(1), &status).empty());
    EXPECT_EQ(status, EHidStatus::kReportLengthLimit);
    EXPECT_TRUE(BuildWriteReports(RmiDialect::kSpb, 519, 0, std::span(data).first(1), &status).empty());
    EXPECT_EQ(status, EHidStatus::kReportLengthLimit);
    EXPECT_TRUE(BuildWriteReports(RmiDialect::kSpb, 0, 0, std::span(data).first(1), &status).empty());
    EXPECT_EQ(status, EHidStatus::kReportLengthLimit);
    // Nothing to write: nothing sent, success.
    EXPECT_TRUE(BuildWriteReports(RmiDialect::kRmi, 64, 0, {}, &status).empty());
    EXPECT_EQ(status, EHidStatus::kSuccess);

    WriteReportSequence sequence(RmiDialect::kRmi, 64, 0, std::span(data).first(10));
    // One byte short of the 64-byte report: Next refuses the buffer and the sequence is still not
    // done.
    Bytes shortBuffer(63);
    EXPECT_EQ(sequence.Next(shortBuffer), EHidStatus::kReportTooSmall);
    EXPECT_FALSE(sequence.Done());
}

// The module's answer to a read: data reports chunked at input length - 2, zero-padded.
std::vector<Bytes> ModuleReadReplies(const Bytes& data, uint32_t inputLength) {
    std::vector<Bytes> replies;
    const size_t c = inputLength - 2;
    for (size_t at = 0; at < data.size(); at += c) {
        size_t n = std::min(c, data.size() - at);
        Bytes report(inputLength, 0);
        report[0] = 0x0B;
        report[1] = static_cast<uint8_t>(n);
        std::copy(data.begin() + at, data.begin() + at + n, report.begin() + 2);
        replies.push_back(report);
    }
    return replies;
}

TEST(ReadReassemblyTest, EveryTransferArrivesWhole) {
    for (RmiDialect dialect : {RmiDialect::kRmi, RmiDialect::kSpb}) {
        for (uint32_t inputLength : {3u, 64u, 257u}) {
            const size_t c = inputLength - 2;
            for (size_t count :
                 {size_t{1}, c, c + 1, size_t{254}, size_t{255}, size_t{256}, size_t{4096}, size_t{65535}}) {
                SCOPED_TRACE(testing::Message() << "input " << inputLength << " count " << count);
                Bytes data = Pattern(count);
                Bytes out(count, 0);
                ReadAssembler assembler(dialect, inputLength, out);
                ASSERT_EQ(assembler.Status(), EHidStatus::kSuccess);
                auto replies = ModuleReadReplies(data, inputLength);
                for (const Bytes& reply : replies) {
                    ASSERT_FALSE(assembler.Complete());
                    ASSERT_EQ(assembler.Accept(reply), EHidStatus::kSuccess);
                }
                EXPECT_TRUE(assembler.Complete());
                EXPECT_EQ(assembler.Received(), count);
                EXPECT_EQ(out, data);
            }
        }
    }
}

// Ten bytes are wanted. The first three reports bring 0, 2 and 6 bytes, which leaves 2, so
// ExpectedChunk drops from 6 to 2: it is the smaller of the chunk size and what is left.
TEST(ReadReassemblyTest, ShortReportsAndFaults) {
    Bytes out(10, 0);
    ReadAssembler assembler(RmiDialect::kRmi, 8, out);  // 6 per report
    EXPECT_EQ(assembler.ExpectedChunk(), 6u);
    EXPECT_EQ(assembler.Accept(Bytes{0x0B, 0, 0, 0, 0, 0, 0, 0}), EHidStatus::kSuccess);  // adds nothing
    EXPECT_EQ(assembler.Received(), 0u);
    EXPECT_EQ(assembler.Accept(Bytes{0x0B, 2, 1, 2, 0, 0, 0, 0}), EHidStatus::kSuccess);  // fewer: wait on
    EXPECT_EQ(assembler.ExpectedChunk(), 6u);
    EXPECT_EQ(assembler.Accept(Bytes{0x0B, 6, 3, 4, 5, 6, 7, 8}), EHidStatus::kSuccess);
    EXPECT_EQ(assembler.ExpectedChunk(), 2u);
    // Three bytes announced where two are left: the read fails and stays failed.
    EXPECT_EQ(assembler.Accept(Bytes{0x0B, 3, 9, 10, 11, 0, 0, 0}), EHidStatus::kDataCountTooLarge);
    EXPECT_FALSE(assembler.Complete());
    // This report would be a correct ending, yet the first error is returned again.
    EXPECT_EQ(assembler.Accept(Bytes{0x0B, 2, 9, 10, 0, 0, 0, 0}), EHidStatus::kDataCountTooLarge);
    EXPECT_EQ((Bytes(out.begin(), out.begin() + 8)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));

    Bytes two(2, 0);
    ReadAssembler wrongId(RmiDialect::kSpb, 8, two);
    EXPECT_EQ(wrongId.Accept(Bytes{0x0C, 0, 0, 0, 0, 0, 0, 0}), EHidStatus::kUnexpectedReportId);
    ReadAssembler tooShort(RmiDialect::kSpb, 8, two);
    EXPECT_EQ(tooShort.Accept(Bytes{0x0B, 1}), EHidStatus::kReportTooSmall);

    // Count trust off: the expected chunk whatever [1] says.
    ReadAssembler untrusting(RmiDialect::kRmi, 8, two, false);
    // The buffer takes two bytes, so two are copied although the count byte says 255.
    EXPECT_EQ(untrusting.Accept(Bytes{0x0B, 0xFF, 7, 9, 0, 0, 0, 0}), EHidStatus::kSuccess);
    EXPECT_TRUE(untrusting.Complete());
    EXPECT_EQ(two, (Bytes{7, 9}));
}

TEST(ReadReassemblyTest, LimitsCheckedBeforeTheRequest) {
    EXPECT_EQ(CheckReadTransfer(64, 64, 65535), EHidStatus::kSuccess);
    EXPECT_EQ(CheckReadTransfer(64, 64, 65536), EHidStatus::kInvalidArgument);
    // For a read the first length goes up to 512, not the 518 accepted for writes, and the second
    // needs at least 3: two fixed bytes and one of data.
    EXPECT_EQ(CheckReadTransfer(512, 3, 1), EHidStatus::kSuccess);
    EXPECT_EQ(CheckReadTransfer(513, 64, 1), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(CheckReadTransfer(5, 64, 1), EHidStatus::kReportLengthLimit);
    EXPECT_EQ(CheckReadTransfer(64, 2, 1), EHidStatus::kReportLengthLimit);
    Bytes out(4);
    EXPECT_EQ(ReadAssembler(RmiDialect::kRmi, 2, out).Status(), EHidStatus::kReportLengthLimit);
    Bytes huge(65536);
    EXPECT_EQ(ReadAssembler(RmiDialect::kRmi, 64, huge).Status(), EHidStatus::kInvalidArgument);

    // The 0xEE fill proves that the last two bytes are cleared and not just left alone. 300 is
    // 0x012C, so it appears as 2C 01.
    Bytes request(8, 0xEE);
    ASSERT_EQ(BuildReadRequest(RmiDialect::kRmi, 8, 0x0102, 300, request), EHidStatus::kSuccess);
    EXPECT_EQ(request, (Bytes{0x0A, 0xFF, 0x02, 0x01, 0x2C, 0x01, 0, 0}));
    EXPECT_EQ(BuildReadRequest(RmiDialect::kRmi, 8, 0, 65536, request), EHidStatus::kInvalidArgument);
    EXPECT_EQ(WriteReportSequence(RmiDialect::kRmi, 64, 0, huge).Status(), EHidStatus::kInvalidArgument);
}

}  // namespace
