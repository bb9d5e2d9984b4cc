/*
 * Checks when the parser prints decoded base64 data to its debug trace. The test encodes a known
 * run of bytes by hand, builds the expected hexadecimal dump beside it and parses the same line
 * with the trace off and then on, looking at the captured output after each parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/debug_capture.h"
#include "tplxapi/reply/parser.h"
#include "tplxapi/diagnostics/trace.h"

namespace reply_trace_test {

class TamarindTraceTest : public ::testing::Test {
  protected:
    // The setting is made through a free function, so it outlives the fixture and has to be put
    // back for later tests.
    void TearDown() override { SetTraceDecodedBase64ForTesting(false); }
    std::string Output() const { return capture_.Joined(); }

    testsupport::DebugCapture capture_;
};

TEST_F(TamarindTraceTest, DecodedBase64IsPrintedWhenOn) {
    // 34 bytes 0x00..0x21: a line break follows the byte at position 32.
    std::string b64;
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string expected;
    uint8_t bytes[36];
    for (int i = 0; i < 36; ++i) bytes[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 36; i += 3) {
        const uint32_t group = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        for (int k = 0; k < 4; ++k) b64 += kAlphabet[(group >> (18 - 6 * k)) & 63];
    }
    // The last character also carries the top four bits of byte 0x22, which the decoder has to
    // drop for the dump to end in 21.
    b64.resize(46);  // 34 bytes: 11 groups and two characters more
    for (int i = 0; i < 34; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", i);
        expected += hex;
        if (i == 32) expected += "\r\n";
    }
    const std::string line = R"(<rmi><rd b64=")" + b64 + R"("/></rmi>)";

    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    SetTraceDecodedBase64ForTesting(false);
    ASSERT_TRUE(parser.Parse(line.c_str()));
    EXPECT_EQ(Output().find("Decoded b64"), std::string::npos);

    SetTraceDecodedBase64ForTesting(true);
    ASSERT_TRUE(parser.Parse(line.c_str()));
    EXPECT_NE(Output().find("TplxApi: Decoded b64=" + expected), std::string::npos) << Output();
    // Hexadecimal data is never printed.
    const size_t before = Output().size();
    ASSERT_TRUE(parser.Parse(R"(<rmi><rd data="0102"/></rmi>)"));
    EXPECT_EQ(Output().size(), before);
}

}  // namespace
