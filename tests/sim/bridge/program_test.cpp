// The bench bridge's firmware programmer: the exact replies to "program controller", the records
// and "program end", the checks on each record, its faults, and the restart on the new firmware.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sim/bench_suite.h"
#include "support/firmware_records.h"

namespace program_test {

using orvane::test::IntelHexRecord;
using orvane::test::LineBenchSuite;
using orvane::test::SRecordLine;

// Drives one bench bridge through firmware programming and compares its replies as exact text. A
// session runs in order: "program controller" enters the mode, records are answered with next, the
// end record with done, and "program end" moves the bridge to the new firmware. Ask carries the
// command lines, while bench_->Control reads the programmer's counters and sets faults from
// outside. The exact counts need each test to start with an idle programmer on firmware 1.25.7.
const std::string kNext = "<program status=\"next\"/>";
const std::string kDone = "<program status=\"done\"/>";
const std::string kOk = "<ok/>";

// The text goes into the attribute unescaped, so it must hold no quotes or markup.
std::string Error(int code, const std::string& text) {
    return "<error err=\"" + std::to_string(code) + "\" err_msg=\"" + text + "\"/>";
}

// Ask is given lines without an ending here, so the record is cut at its first CR or LF. With
// neither, find_first_of gives npos and substr returns the whole line.
std::string Bare(const std::string& line) {
    return line.substr(0, line.find_first_of("\r\n"));
}

class ProgrammerTest : public LineBenchSuite<ProgrammerTest> {
  protected:
    static void SetUpTestSuite() { StartBench(orvane::test::VbenchScenario{}); }
    std::string Identify() { return Ask("identify"); }
};

TEST_F(ProgrammerTest, TakesAFileAndRestartsOnItsVersion) {
    const std::string before = Identify();
    ASSERT_EQ(Ask("program controller"), kNext);
    EXPECT_EQ(bench_->Control("program"), "ok mode=programming records=0 updates=0 firmware=1.25.7 fault=none");
    std::vector<std::string> records;
    for (const auto& data : orvane::test::FirmwareData("3.4.5", 3)) records.push_back(IntelHexRecord(0, 0, data));
    for (const auto& record : records) EXPECT_EQ(Ask(Bare(record)), kNext);
    // Intel HEX end record: no data, address 0000, type 01, and checksum FF, which brings the byte
    // sum to zero.
    EXPECT_EQ(Ask(":00000001FF"), kDone);
    // Until the end, the bridge runs the old firmware.
    EXPECT_EQ(Identify(), before);
    ASSERT_EQ(Ask("program end"), kOk);
    EXPECT_EQ(Identify(),
              "<identify id=\"12\" version=\"3.4.5\" tplx=\"1.15\" info=\"Hbx virtual bridge\" boardRevision=\"3\" "
              "serialNumber=\"1234\"/>");
    // The end record counts too: three data records and one end make 4.
    EXPECT_EQ(bench_->Control("program"), "ok mode=idle records=4 updates=1 firmware=3.4.5 fault=none");
    // "restore" brings the scenario's firmware back.
    ASSERT_TRUE(bench_->Restore());
    EXPECT_EQ(Identify(), before);
}

TEST_F(ProgrammerTest, SRecordsToo) {
    ASSERT_EQ(Ask("program controller"), kNext);
    // The S0 header is answered like a data record; S9 below is what ends the image.
    EXPECT_EQ(Ask(Bare(SRecordLine('0', 0, {'x'}))), kNext);
    for (const auto& data : orvane::test::FirmwareData("2.0", 1)) EXPECT_EQ(Ask(Bare(SRecordLine('1', 0, data))), kNext);
    EXPECT_EQ(Ask(Bare(SRecordLine('9', 0, {}))), kDone);
    EXPECT_EQ(Ask("program end"), kOk);
    EXPECT_NE(Identify().find("version=\"2.0\""), std::string::npos);
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct RecordCase {
    const char* name;
    std::string record;
    std::string reply;
};

class ProgrammerRecordTable : public ProgrammerTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ProgrammerRecordTable, RefusesAndLeavesProgramming) {
    ASSERT_EQ(Ask("program controller"), kNext);
    // A valid record (01 + 01 + FE wraps to zero) fixes the session's format as Intel HEX, which
    // the OtherFormat case relies on.
    ASSERT_EQ(Ask(":0100000001FE"), kNext);
    EXPECT_EQ(Ask(GetParam().record), GetParam().reply);
    // The refused record is counted as well, hence 2, and the firmware stays as it was.
    EXPECT_EQ(bench_->Control("program"), "ok mode=idle records=2 updates=0 firmware=1.25.7 fault=none");
    EXPECT_EQ(Ask("program end"), Error(300, "not in programming mode"));
}

// Each record breaks one rule and keeps the rest where it can. Length declares two bytes and
// carries one, yet its checksum fits: 02 + 01 + FD wraps to zero.
INSTANTIATE_TEST_SUITE_P(
    Records, ProgrammerRecordTable,
    ::testing::Values(
        RecordCase{"Checksum", ":0100000001FD", Error(310, "record checksum mismatch")},
        RecordCase{"NotHex", ":01000000X1FE", Error(306, "record is not hexadecimal")},
        RecordCase{"Length", ":0200000001FD", Error(303, "record length does not match")},
        RecordCase{"Type", ":00000009F7", Error(308, "unknown record type")},
        RecordCase{"OtherFormat", "S9030000FC", Error(302, "record of another format")},
        RecordCase{"Blank", ":0100000001FE x", Error(301, "blank inside a record")},
        RecordCase{"TooLong", ":" + std::string(600, '0'), Error(309, "record too long")}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(ProgrammerTest, OnlyProgrammingLinesWhileProgramming) {
    ASSERT_EQ(Ask("program controller"), kNext);
    EXPECT_EQ(Ask("calibrate"), Error(300, "programming in progress"));
    EXPECT_EQ(Ask(""), kOk);
    // Code 301 rather than 300 shows that the refused "calibrate" did not end programming; this
    // early end does, as the next line proves.
    EXPECT_EQ(Ask("program end"), Error(301, "image incomplete"));
    EXPECT_EQ(Ask("calibrate"), "<calibrate status=\"ok\"/>");
    // Outside programming a record is no command.
    EXPECT_EQ(Ask(":00000001FF"), Error(410, "unknown command"));
    EXPECT_EQ(Ask("program"), Error(405, "program takes controller or end"));
    EXPECT_EQ(Ask("target=0 program controller"), Error(404, "program takes no target"));
}

TEST_F(ProgrammerTest, Faults) {
    // The second record fails with code 304. Both records sent are identical, so position alone
    // decides.
    ASSERT_EQ(bench_->Control("program-fault fail-at 2 304"), "ok");
    EXPECT_EQ(bench_->Control("program"), "ok mode=idle records=0 updates=0 firmware=1.25.7 fault=fail-at");
    ASSERT_EQ(Ask("program controller"), kNext);
    EXPECT_EQ(Ask(":0100000001FE"), kNext);
    EXPECT_EQ(Ask(":0100000001FE"), Error(304, "injected programming fault"));

    ASSERT_EQ(bench_->Control("program-fault silent-at 1"), "ok");
    ASSERT_EQ(Ask("program controller"), kNext);
    // Send is used because no reply is due; the record is still taken, and the end record gets its
    // done.
    ASSERT_TRUE(client_.Send(":0100000001FE\n"));
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(200)));
    EXPECT_EQ(Ask(":00000001FF"), kDone);

    ASSERT_EQ(bench_->Control("program-fault fail-end"), "ok");
    EXPECT_EQ(Ask("program end"), Error(313, "injected programming fault"));

    ASSERT_EQ(bench_->Control("program-fault late 200"), "ok");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask("program controller"), kNext);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));

    // A leading number picks the bridge, so "1 none" fails on the bridge. Record positions count
    // from 1, so "fail-at 0" is refused.
    EXPECT_EQ(bench_->Control("program-fault 1 none"), "error no bridge 1");
    EXPECT_EQ(bench_->Control("program-fault fail-at 0"),
              "error program-fault takes none, fail-at N [CODE], silent-at N, late MS, late-end MS or fail-end [CODE]");
    EXPECT_EQ(bench_->Control("program-fault 0 none"), "ok");
}

}  // namespace program_test
