/*
 * Exercises the reply parser by feeding it single XML lines and checking the typed reply object,
 * or the error text, that comes back. Three parameter tables cover lines that build a reply, lines
 * that parse but give an error reply, and lines on which Parse itself fails; single tests cover
 * limits, parser state and attribute corner cases. Most of them go through ParseLine, which runs a
 * fresh parser and hands over the reply, and then through As, which turns the base reference into
 * the concrete class. The tests that look at failure or at repeated use drive the parser directly,
 * in the order Initialize, Parse, DetachResponse.
 */
#include "tplxapi/reply/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tplxapi/reply/elements.h"

namespace parser_test {

using Bytes = std::vector<uint8_t>;

// Uses a new parser for each line, so no reply or error text carries over between calls. The
// returned pointer owns the reply, which therefore outlives the local parser. It can be null after
// a successful parse, and a failed parse is recorded without stopping the test, so callers that
// dereference the result assert on it first where null is a possible outcome.
std::unique_ptr<MResponseTamarind> ParseLine(const std::string& line, std::string* error = nullptr) {
    CTamarindParser parser;
    EXPECT_TRUE(parser.Initialize());
    const bool ok = parser.Parse(line.c_str());
    if (error != nullptr) *error = parser.GetLastError();
    EXPECT_TRUE(ok) << line << ": " << parser.GetLastError();
    return parser.DetachResponse();
}

// Gives a reference into the given reply, valid only while that reply lives. The pointer form of
// dynamic_cast yields null on a mismatch, which lets the exception name the class that was really
// built.
template <typename T>
const T& As(const MResponseTamarind& reply) {
    const T* typed = dynamic_cast<const T*>(&reply);
    // gtest reports the exception as a failure of the test.
    if (typed == nullptr) throw std::runtime_error(std::string("unexpected class ") + reply.ClassName());
    return *typed;
}

// One line and what its reply must report. The code is the one the reply's GetCode gives, which
// can differ from the code in the element table: tx has 9 in the table and 3 in its reply. An
// empty check means that the class and the codes are all there is to compare.
struct ElementCase {
    const char* line;
    const char* className;
    uint32_t code;
    uint32_t errorCode;
    std::function<void(const MResponseTamarind&)> check;
};

// Found by gtest through the namespace of the argument, so a failing row is shown by its XML line
// instead of a dump of the struct's bytes.
void PrintTo(const ElementCase& c, std::ostream* os) {
    *os << c.line;
}

class ElementTableTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementTableTest, BuildsItsClassWithItsAttributes) {
    const ElementCase& c = GetParam();
    const auto reply = ParseLine(c.line);
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->IsClass(c.className)) << reply->ClassName();
    EXPECT_EQ(reply->GetCode(), c.code);
    EXPECT_TRUE(reply->IsCode(c.code));
    EXPECT_EQ(reply->GetErrorCode(), c.errorCode);
    // The class is tested again because EXPECT_TRUE above does not end the test. With the wrong
    // class, the check would only add the exception thrown by As to the failure already recorded.
    if (c.check && reply->IsClass(c.className)) c.check(*reply);
}

// The rows write these two bytes both as "abcd" and as "ABCD", so hex digits must be accepted in
// either case.
const Bytes kAB = {0xAB, 0xCD};

// Shared by ps2, packet, mep and acw, four element names that end in the same reply class. None of
// the rows gives a status, so zero is the value for a missing one.
void CheckPacket(const MResponseTamarind& r) {
    EXPECT_EQ(As<CRespPacketData>(r).GetData(), kAB);
    EXPECT_EQ(As<CRespPacketData>(r).GetStatus(), 0u);
}

// The description tells which element reported the error. A waitOn at the top level is described
// as "error", the same as an error element, while one inside a container keeps its own name, as
// ChildErrorsWithoutData shows.
void CheckStatusError(const MResponseTamarind& r, const char* description) {
    EXPECT_EQ(As<CRespControllerErr>(r).GetDescription(), description);
}

// One row per element of the reply table, with the replies built by its rule.
INSTANTIATE_TEST_SUITE_P(
    EveryElement, ElementTableTest,
    ::testing::Values(
        ElementCase{R"(<ps2 pd="abcd"/>)", "CRespPacketData", 2, 0, CheckPacket},
        ElementCase{R"(<packet pd="ABCD"/>)", "CRespPacketData", 2, 0, CheckPacket},
        ElementCase{R"(<mep pd="ABCD"/>)", "CRespPacketData", 2, 0, CheckPacket},
        ElementCase{R"(<acw pd="ABCD"/>)", "CRespPacketData", 2, 0, CheckPacket},
        ElementCase{R"(<capability targets="2" gios="4" reflash="srec"><target id="0" dl="i2c" pl="rmi"/>)"
                    R"(<target id="1" dl="spi" pl="asic"/><config status="ok"/></capability>)",
                    "CRespCapability", 5, 0,
                    [](const MResponseTamarind& r) {
                        // The line also holds a nested config element, which on its own would
                        // build a CRespConfig. Inside a capability it must leave the capability as
                        // the reply.
                        const auto& cap = As<CRespCapability>(r);
                        // Reading through the MCapability reference checks that the reply can be
                        // used by code that knows only that base class.
                        const MCapability& m = cap;
                        EXPECT_EQ(m.GetTargetCount(), 2u);
                        EXPECT_EQ(m.GetGpioCount(), 4u);
                        // The format word becomes a number: "srec" gives 2 here, and "ihex" gives
                        // 1 in the next row.
                        EXPECT_EQ(m.GetReflashFormat(), 2u);
                        const auto targets = m.GetTargets();
                        // A failed ASSERT leaves only this lambda, which is enough to keep the
                        // index below from running past the end.
                        ASSERT_EQ(targets.size(), 2u);
                        EXPECT_EQ(targets[1].id, 1u);
                        EXPECT_EQ(targets[1].dl, "spi");
                        EXPECT_EQ(targets[1].pl, "asic");
                    }},
        ElementCase{R"(<capability targets="1" reflash="ihex"/>)", "CRespCapability", 5, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespCapability>(r).GetReflashFormat(), 1u);
                        // A missing gios counts as zero, while a missing targets attribute gives
                        // error 66 in the error table. The announced count also needs no matching
                        // target elements: this row says one and lists none.
                        EXPECT_EQ(As<CRespCapability>(r).GetGpioCount(), 0u);
                    }},
        ElementCase{R"(<rmi target="3"><wr count="2"/><rd data="0A0B" status="1"/></rmi>)", "CRespReg", 6, 0,
                    [](const MResponseTamarind& r) {
                        const auto& reg = As<CRespReg>(r);
                        EXPECT_TRUE(reg.IsContainer());
                        EXPECT_EQ(reg.GetTarget(), 3u);
                        // Children stay in document order, so index 0 is the wr and index 1 the
                        // rd.
                        ASSERT_EQ(reg.GetChildCount(), 2u);
                        EXPECT_EQ(As<CRespWrite>(*reg.GetChild(0)).GetCount(), 2u);
                        EXPECT_EQ(As<CRespRead>(*reg.GetChild(1)).GetData(), (Bytes{0x0A, 0x0B}));
                        EXPECT_EQ(As<CRespRead>(*reg.GetChild(1)).GetStatus(), 1u);
                        EXPECT_FALSE(As<CRespRead>(*reg.GetChild(1)).IsBase64());
                        // An index just past the last child gives null, so a caller can also walk
                        // the children until null.
                        EXPECT_EQ(reg.GetChild(2), nullptr);
                    }},
        ElementCase{R"(<reg><rd b64="QUJD"/></reg>)", "CRespReg", 6, 0,
                    [](const MResponseTamarind& r) {
                        // The row uses reg where the previous one uses rmi, and both give a
                        // CRespReg. The four base64 characters QUJD stand for the three bytes 41
                        // 42 43 in hex.
                        const auto& read = As<CRespRead>(*As<CRespReg>(r).GetChild(0));
                        EXPECT_EQ(read.GetData(), (Bytes{0x41, 0x42, 0x43}));
                        EXPECT_TRUE(read.IsBase64());
                    }},
        ElementCase{R"(<mem><rd data="ff" status="3f"/><wr count="9"/></mem>)", "CResponseMemoryTransaction",
                    19, 0,
                    [](const MResponseTamarind& r) {
                        const auto& mem = As<CResponseMemoryTransaction>(r);
                        ASSERT_EQ(mem.GetChildCount(), 2u);
                        // The status is read as hex: "3f" becomes 0x3F, or 63.
                        EXPECT_EQ(As<CRespRead>(*mem.GetChild(0)).GetStatus(), 0x3Fu);
                        EXPECT_EQ(As<CRespWrite>(*mem.GetChild(1)).GetCount(), 9u);
                    }},
        ElementCase{
            R"(<autoResponse><rmi target="1"><rd data="01"/></rmi><rmi target="2"><rd data="02"/></rmi></autoResponse>)",
            "CResponseAuto", 29, 0,
            [](const MResponseTamarind& r) {
                const auto& autoResponse = As<CResponseAuto>(r);
                ASSERT_EQ(autoResponse.GetChildCount(), 2u);
                // Containers nest here: the autoResponse holds two rmi elements, each with its own
                // rd. The second rd must land in the second rmi, which shows that closing the
                // first one returns to the outer container.
                const auto& second = As<CRespReg>(*autoResponse.GetChild(1));
                EXPECT_EQ(second.GetTarget(), 2u);
                EXPECT_EQ(As<CRespRead>(*second.GetChild(0)).GetData(), (Bytes{0x02}));
            }},
        ElementCase{R"(<tx status="ok"/>)", "CRespMepTx", 3, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespMepTx>(r).GetValue(), 1u); }},
        ElementCase{R"(<quad qd="aB0c"/>)", "CRespQuadData", 10, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespQuadData>(r).GetData(), (Bytes{0xAB, 0x0C}));
                    }},
        ElementCase{R"(<measure name="vdd" min="3.1" max="3.5" avg="3.3"/>)", "CRespMeasure", 11, 0,
                    [](const MResponseTamarind& r) {
                        const auto& m = As<CRespMeasure>(r);
                        EXPECT_EQ(m.GetName(), "vdd");
                        EXPECT_FALSE(m.IsCurrent());
                        // Decimal fractions such as 3.1 have no exact binary form, so the
                        // comparison allows the small rounding distance of EXPECT_FLOAT_EQ.
                        EXPECT_FLOAT_EQ(m.GetMin(), 3.1f);
                        EXPECT_FLOAT_EQ(m.GetMax(), 3.5f);
                        EXPECT_FLOAT_EQ(m.GetAvg(), 3.3f);
                    }},
        ElementCase{R"(<measure min-devvolt="1" max-devvolt="2"/>)", "CRespMeasure", 11, 0,
                    [](const MResponseTamarind& r) {
                        // Without a name attribute, the name and the kind come from the suffix of
                        // the attributes: devvolt gives "vdd" as a voltage, ledcurrent gives
                        // "vled" as a current, and devcurrent gives "vdd" as a current.
                        EXPECT_EQ(As<CRespMeasure>(r).GetName(), "vdd");
                        EXPECT_FALSE(As<CRespMeasure>(r).IsCurrent());
                        // The average may be left out and then reads as zero, whereas a missing
                        // max turns the whole line into error 66.
                        EXPECT_FLOAT_EQ(As<CRespMeasure>(r).GetAvg(), 0.0f);
                    }},
        ElementCase{R"(<measure min-ledcurrent="1" max-ledcurrent="2" avg-ledcurrent="1.5"/>)",
                    "CRespMeasure", 11, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespMeasure>(r).GetName(), "vled");
                        EXPECT_TRUE(As<CRespMeasure>(r).IsCurrent());
                        EXPECT_FLOAT_EQ(As<CRespMeasure>(r).GetAvg(), 1.5f);
                    }},
        ElementCase{R"(<measure min-devcurrent="0.5" max-devcurrent="0.7" avg-devcurrent="0.6"/>)",
                    "CRespMeasure", 11, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespMeasure>(r).GetName(), "vdd");
                        EXPECT_TRUE(As<CRespMeasure>(r).IsCurrent());
                    }},
        ElementCase{R"(<program status="next"/>)", "CRespProgram", 12, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespProgram>(r).GetValue(), 0u); }},
        ElementCase{R"(<program status="done"/>)", "CRespProgram", 12, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespProgram>(r).GetValue(), 1u); }},
        ElementCase{R"(<error err="512" err_msg="busy"/>)", "CRespControllerErr", 13, 512,
                    [](const MResponseTamarind& r) {
                        CheckStatusError(r, "error");
                        // The text of err_msg is kept apart from the description, which stays the
                        // element name.
                        EXPECT_EQ(r.GetMessage(), "busy");
                    }},
        ElementCase{R"(<waitOn err="206"/>)", "CRespControllerErr", 13, 206,
                    [](const MResponseTamarind& r) { CheckStatusError(r, "error"); }},
        ElementCase{R"(<ok target="2"/>)", "CRespOK", 14, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(r.GetTarget(), 2u); }},
        ElementCase{R"(<line name="attn" state="hi"/>)", "CRespLine", 15, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespLine>(r).GetName(), "attn");
                        // The state "hi" counts as high because it is a leading part of "high";
                        // LineStateIsHighForALeadingPartOfHigh lists the limits of that rule.
                        EXPECT_TRUE(As<CRespLine>(r).GetLevel());
                    }},
        ElementCase{R"(<line state="low"/>)", "CRespLine", 15, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespLine>(r).GetName(), "unknown");
                        EXPECT_FALSE(As<CRespLine>(r).GetLevel());
                    }},
        // "msg" is also the common message attribute, so a trace carries error 8 (trace lines are
        // dispatched by code and never judged as a request's reply).
        ElementCase{R"(<trace msg="hello"/>)", "CRespTrace", 16, 8,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespTrace>(r).GetText(), "hello"); }},
        ElementCase{R"(<asic dblk="0102f"/>)", "CAsicProgrammingRead", 17, 0,
                    [](const MResponseTamarind& r) {
                        // Two hex digits make one value, so "0102f" gives 1 and 2 and the single
                        // digit left over is dropped. An rd with an odd digit count behaves
                        // differently and keeps its last digit.
                        EXPECT_EQ(As<CAsicProgrammingRead>(r).GetData(), (std::vector<uint32_t>{1, 2}));
                    }},
        ElementCase{R"(<debug event="halted" haltReason="stepMode"/>)", "CRespDebugEvent", 18, 0,
                    [](const MResponseTamarind& r) {
                        EXPECT_EQ(As<CRespDebugEvent>(r).GetState(), 2u);
                        EXPECT_EQ(As<CRespDebugEvent>(r).GetHaltReason(), 2u);
                    }},
        ElementCase{R"(<debug event="register" name="pc" value="1234A" addr="0x10"/>)", "CRespDebugEvent", 18,
                    0,
                    [](const MResponseTamarind& r) {
                        // The row expects the class CRespDebugEvent, yet this cast needs the more
                        // special register type. It is what proves that the event attribute
                        // selected the right subclass.
                        const auto& e = As<CRespDebugRegisterEvent>(r);
                        EXPECT_EQ(e.GetState(), 4u);
                        EXPECT_EQ(e.GetName(), "pc");
                        EXPECT_EQ(e.GetValue(), 0x234Au);  // cut to 16 bits
                        // The address is read as hex and may carry the 0x prefix, so "0x10" is 16.
                        EXPECT_EQ(e.GetAddress(), 0x10u);
                    }},
        ElementCase{R"(<debug event="printf" stream="41424344"/>)", "CRespDebugEvent", 18, 0,
                    [](const MResponseTamarind& r) {
                        const auto& e = As<CRespDebugFirmwarePrintfEvent>(r);
                        // A printf event has no state of its own and reports 0, the same value as
                        // an event name the parser doesn't know.
                        EXPECT_EQ(e.GetState(), 0u);
                        EXPECT_EQ(e.GetData(), (Bytes{0x41, 0x42, 0x43, 0x44}));
                    }},
        ElementCase{R"(<reset status="ok"/>)", "CRespReset", 21, 0, nullptr},
        ElementCase{R"(<config status="ok"/>)", "CRespConfig", 22, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespConfig>(r).GetValue(), 1u); }},
        ElementCase{R"(<power status="ok"/>)", "CRespPower", 23, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespPower>(r).GetValue(), 1u); }},
        ElementCase{R"(<calibrate status="ok"/>)", "CRespCalibrate", 24, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespCalibrate>(r).GetValue(), 1u); }},
        ElementCase{
            R"(<identify id="10" version="2.29.1234" tplx="1.15" info="Hbx bridge" boardRevision="3" serialNumber="4711"/>)",
            "CRespIdentify", 26, 0,
            [](const MResponseTamarind& r) {
                const auto& id = As<CRespIdentify>(r);
                const tIdentify& rec = id.GetIdentify();
                // The id is hex, so "10" is 16, while the other numbers in this line are decimal.
                // The version is split at its dots into 2, 29 and 1234, and the tplx attribute
                // likewise into 1 and 15.
                EXPECT_EQ(rec.bridgeType, 16u);
                EXPECT_EQ(rec.reserved, 0u);
                EXPECT_EQ(rec.firmwareMajor, 2u);
                EXPECT_EQ(rec.firmwareMinor, 29u);
                EXPECT_EQ(rec.firmwareBuild, 1234u);
                EXPECT_EQ(rec.protocolMajor, 1u);
                EXPECT_EQ(rec.protocolMinor, 15u);
                EXPECT_STREQ(rec.info, "Hbx bridge");
                EXPECT_EQ(rec.boardRevision, 3u);
                EXPECT_EQ(rec.serialNumber, 4711u);
                // The version is also kept as the text received, next to its split numbers.
                EXPECT_EQ(id.GetVersionText(), "2.29.1234");
            }},
        ElementCase{R"(<gpio input="5"/>)", "CRespGpioTest", 27, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespGpioTest>(r).GetInput(), 5u); }},
        ElementCase{R"(<gpio/>)", "CRespGpioTest", 27, 0,
                    [](const MResponseTamarind& r) { EXPECT_EQ(As<CRespGpioTest>(r).GetInput(), 0u); }}));

// Lines that give the parser's own error replies, and the bridge's element errors.
struct ErrorCase {
    const char* line;
    // In these rows 65 marks an unknown element, 66 a missing required attribute and 67 a status
    // value that isn't accepted. An element reported under its own name carries the number from
    // its err attribute, or 200 when it has neither err nor msg.
    uint32_t errorCode;
    // Codes 65 to 67 come with a full sentence that names the element or attribute. The errors of
    // the bridge's elements have just the element name here.
    const char* description;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.line;
}

class ErrorReplyTest : public ::testing::TestWithParam<ErrorCase> {};

// ParseLine expects Parse to succeed, so these rows also fix that an error reply is a normal
// result: the line was well-formed XML, and the problem is told by the reply rather than by the
// return value.
TEST_P(ErrorReplyTest, GivesTheErrorReply) {
    const auto reply = ParseLine(GetParam().line);
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->IsClass("CRespControllerErr")) << reply->ClassName();
    EXPECT_EQ(reply->GetCode(), 13u);
    EXPECT_EQ(reply->GetErrorCode(), GetParam().errorCode);
    EXPECT_EQ(As<CRespControllerErr>(*reply).GetDescription(), GetParam().description);
}

// A missing status is not treated alike everywhere: reset and calibrate give 66, while tx, program
// and config give 200 under their own name. A register event without addr and a printf event
// without stream are both reported as a missing event attribute. Names and values are compared
// case-sensitively, so OK is unknown and "Ok" is a wrong value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReplyTest,
    ::testing::Values(
        ErrorCase{R"(<bogus/>)", 65, "Unrecognized Tplx response bogus"},
        ErrorCase{R"(<OK/>)", 65, "Unrecognized Tplx response OK"},  // case-sensitive
        ErrorCase{R"(<quad/>)", 66, "Required field [qd] missing from <quad.../> response"},
        ErrorCase{R"(<ps2/>)", 66, "Required field [pd] missing from <ps2.../> response"},
        ErrorCase{R"(<asic/>)", 66, "Required field [dblk] missing from <asic.../> response"},
        ErrorCase{R"(<capability gios="1"/>)", 66,
                  "Required field [targets] missing from <capability.../> response"},
        ErrorCase{R"(<capability targets="1"><target id="0" dl="i2c"/></capability>)", 66,
                  "Required field [pl] missing from <target.../> response"},
        ErrorCase{R"(<reset/>)", 66, "Required field [status] missing from <reset.../> response"},
        ErrorCase{R"(<calibrate/>)", 66, "Required field [status] missing from <calibrate.../> response"},
        ErrorCase{R"(<debug/>)", 66, "Required field [event] missing from <debug.../> response"},
        ErrorCase{R"(<debug event="register" name="pc" value="1"/>)", 66,
                  "Required field [event] missing from <debug.../> response"},
        ErrorCase{R"(<debug event="printf"/>)", 66,
                  "Required field [event] missing from <debug.../> response"},
        // The bridge's firmware names avg- when max- is missing.
        ErrorCase{R"(<measure min-devvolt="1"/>)", 66,
                  "Required field [avg-devvolt] missing from <measure.../> response"},
        ErrorCase{R"(<power status="off"/>)", 67, R"(Wrong value in <power status="..."...> response)"},
        ErrorCase{R"(<tx status="busy"/>)", 67, R"(Wrong value in <tx status="..."...> response)"},
        ErrorCase{R"(<program status="x"/>)", 67, R"(Wrong value in <program status="..."...> response)"},
        ErrorCase{R"(<reset status="no"/>)", 67, R"(Wrong value in <reset status="..."...> response)"},
        ErrorCase{R"(<config status="off"/>)", 67, R"(Wrong value in <config status="..."...> response)"},
        ErrorCase{R"(<calibrate status="Ok"/>)", 67,
                  R"(Wrong value in <calibrate status="..."...> response)"},
        ErrorCase{R"(<tx/>)", 200, "tx"}, ErrorCase{R"(<program/>)", 200, "program"},
        ErrorCase{R"(<config/>)", 200, "config"}, ErrorCase{R"(<power err="505"/>)", 505, "power"},
        ErrorCase{R"(<measure/>)", 200, "measure"}, ErrorCase{R"(<error/>)", 200, "error"},
        ErrorCase{R"(<error msg="bad"/>)", 8, "error"},
        // A non-numeric "err" still reports a failure.
        ErrorCase{R"(<error err="x"/>)", 8, "error"}));

TEST(TamarindParserTest, UnknownElementDescriptionIsCutTo255) {
    // The fixed text before the name takes 27 characters, so 228 of the 400 letters remain in the
    // 255 that are kept.
    const std::string name(400, 'z');
    const auto reply = ParseLine("<" + name + "/>");
    ASSERT_NE(reply, nullptr);
    const auto& err = As<CRespControllerErr>(*reply);
    EXPECT_EQ(err.GetErrorCode(), 65u);
    EXPECT_EQ(err.GetDescription().size(), 255u);
    EXPECT_EQ(err.GetDescription(), ("Unrecognized Tplx response " + name).substr(0, 255));
}

TEST(TamarindParserTest, CommonErrorAttributes) {
    // With all three attributes present, err supplies the code and err_msg wins over msg.
    auto reply = ParseLine(R"(<ok err="512" err_msg="busy" msg="other"/>)");
    EXPECT_EQ(reply->GetCode(), 14u);
    EXPECT_EQ(reply->GetErrorCode(), 512u);
    EXPECT_EQ(reply->GetMessage(), "busy");
    reply = ParseLine(R"(<ok msg="only"/>)");
    // A message without a number still marks the reply as failed, with code 8.
    EXPECT_EQ(reply->GetErrorCode(), 8u);
    EXPECT_EQ(reply->GetMessage(), "only");
    reply = ParseLine(R"(<ok/>)");
    EXPECT_EQ(reply->GetErrorCode(), 0u);
    EXPECT_EQ(reply->GetTarget(), 0u);
}

TEST(TamarindParserTest, AnErrorOnAChildMarksTheWholeReply) {
    const auto reply =
        ParseLine(R"(<rmi><wr count="2"/><rd data="01" err="503" err_msg="nak" target="4"/></rmi>)");
    ASSERT_NE(reply, nullptr);
    // The code, message and target of the failing rd are all copied up to the container, so a
    // caller can judge the whole reply without walking its children.
    EXPECT_EQ(reply->GetErrorCode(), 503u);
    EXPECT_EQ(reply->GetMessage(), "nak");
    EXPECT_EQ(reply->GetTarget(), 4u);
    const auto& reg = As<CRespReg>(*reply);
    ASSERT_EQ(reg.GetChildCount(), 2u);
    EXPECT_EQ(reg.GetChild(1)->GetErrorCode(), 503u);
    // The mark goes upward only: the sibling before the failing child keeps code 0.
    EXPECT_EQ(reg.GetChild(0)->GetErrorCode(), 0u);
}

TEST(TamarindParserTest, ChildErrorsWithoutData) {
    // Five elements leave four children, because the second rd has neither data nor err. That
    // moves each later element one index down, so the wr is child 1 and not child 2.
    const auto reply = ParseLine(R"(<rmi><rd err="501"/><rd/><wr/><error err="7"/><waitOn/></rmi>)");
    const auto& reg = As<CRespReg>(*reply);
    // rd with err -> element error; rd without err -> nothing; wr without count -> element error;
    // error and waitOn inside a container -> element errors named after themselves.
    ASSERT_EQ(reg.GetChildCount(), 4u);
    EXPECT_EQ(As<CRespControllerErr>(*reg.GetChild(0)).GetDescription(), "rd");
    EXPECT_EQ(reg.GetChild(0)->GetErrorCode(), 501u);
    EXPECT_EQ(As<CRespControllerErr>(*reg.GetChild(1)).GetDescription(), "wr");
    EXPECT_EQ(reg.GetChild(1)->GetErrorCode(), 200u);
    EXPECT_EQ(As<CRespControllerErr>(*reg.GetChild(2)).GetDescription(), "error");
    EXPECT_EQ(As<CRespControllerErr>(*reg.GetChild(3)).GetDescription(), "waitOn");
    // The later err of 7 replaces the 501 set by the first rd. The waitOn that follows has no err
    // and leaves the 7 in place.
    EXPECT_EQ(reply->GetErrorCode(), 7u);
}

TEST(TamarindParserTest, RdAloneGivesNoReply) {
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    // Success without a reply is a valid outcome: an rd has meaning only inside a container.
    // Callers must therefore test the detached pointer even when Parse returns true.
    EXPECT_TRUE(parser.Parse(R"(<rd data="0A"/>)"));
    EXPECT_EQ(parser.DetachResponse(), nullptr);
}

TEST(TamarindParserTest, ANewReplyClosesTheOpenContainer) {
    // The ok ends the rmi although its closing tag has not come yet, and it becomes the reply. The
    // rd after it finds no open container and adds nothing.
    const auto reply = ParseLine(R"(<rmi><rd data="01"/><ok/><rd data="02"/></rmi>)");
    EXPECT_TRUE(reply->IsClass("CRespOK"));
}

TEST(TamarindParserTest, HexAndBase64ChildrenGiveTheSameBytes) {
    // The bytes 00 01 7F 80 FF include zero and values with the top bit set, which would show a
    // decoder that stops at zero or mixes up signs. The base64 form has seven characters and no
    // padding, so missing padding must be accepted.
    const auto hex = ParseLine(R"(<rmi><rd data="00017f80ff"/></rmi>)");
    const auto b64 = ParseLine(R"(<rmi><rd b64="AAF/gP8"/></rmi>)");
    EXPECT_EQ(As<CRespRead>(*As<CRespReg>(*hex).GetChild(0)).GetData(),
              As<CRespRead>(*As<CRespReg>(*b64).GetChild(0)).GetData());
    // Odd hex is decoded as defined, not refused; base64 padding carries no bytes.
    const auto odd = ParseLine(R"(<rmi><rd data="ABC"/><rd b64="QUI="/></rmi>)");
    // The last lone digit becomes the high half of a byte: "ABC" gives AB C0.
    EXPECT_EQ(As<CRespRead>(*As<CRespReg>(*odd).GetChild(0)).GetData(), (Bytes{0xAB, 0xC0}));
    EXPECT_EQ(As<CRespRead>(*As<CRespReg>(*odd).GetChild(1)).GetData(), (Bytes{0x41, 0x42}));
}

TEST(TamarindParserTest, LocalNamesAndUnqualifiedAttributes) {
    // The element is matched by its local name once the prefix is bound, so t:ok is an ok.
    // Attributes count only without a prefix: t:target is passed over and the target is 2, not 5.
    const auto reply = ParseLine(R"(<t:ok xmlns:t="urn:x" t:target="5" target="2"/>)");
    EXPECT_TRUE(reply->IsClass("CRespOK"));
    EXPECT_EQ(reply->GetTarget(), 2u);
}

TEST(TamarindParserTest, InfoIsCutTo99Characters) {
    const auto reply = ParseLine(R"(<identify info=")" + std::string(150, 'i') + R"("/>)");
    const tIdentify& rec = As<CRespIdentify>(*reply).GetIdentify();
    // Building a string from the array stops at its terminator, so this checks both the cut and
    // that the text is still terminated.
    EXPECT_EQ(std::string(rec.info), std::string(99, 'i'));
}

TEST(TamarindParserTest, IdentifyIdFillsTheReservedWord) {
    // The id is a 32-bit hex number split over two 16-bit fields: the low half 5678 goes to
    // bridgeType and the high half 1234 to reserved.
    const auto reply = ParseLine(R"(<identify id="12345678"/>)");
    const tIdentify& rec = As<CRespIdentify>(*reply).GetIdentify();
    EXPECT_EQ(rec.bridgeType, 0x5678u);
    EXPECT_EQ(rec.reserved, 0x1234u);
    uint8_t bytes[4];
    // Copying the first four bytes checks the memory layout as well as the fields. The order 78
    // first and 12 last needs bridgeType directly followed by reserved at the start of the record,
    // on a little-endian machine.
    std::memcpy(bytes, &rec, 4);
    EXPECT_EQ(bytes[0], 0x78);
    EXPECT_EQ(bytes[3], 0x12);
    // A version that is not sent leaves its numbers at zero.
    EXPECT_EQ(rec.firmwareMajor, 0u);
}

// The strings are owned here, unlike in the other case structs, because the rows build the
// expected prefix by joining pieces at run time.
struct FailureCase {
    std::string line;
    std::string prefix;
};

// Only the first 80 characters are printed, which keeps the output short for a long line.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.line.substr(0, 80);
}

class ParseFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParseFailureTest, FailsWithTheText) {
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    EXPECT_FALSE(parser.Parse(GetParam().line.c_str()));
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the text begins with the prefix.
    EXPECT_EQ(parser.GetLastError().rfind(GetParam().prefix, 0), 0u) << parser.GetLastError();
    // Bounds the whole message: the expected prefix, some room for the reader's own wording, and
    // the largest part of the line that may be echoed.
    EXPECT_LE(parser.GetLastError().size(), GetParam().prefix.size() + 200 + kTamarindMaxEchoedLine);
    // The parser stays usable.
    EXPECT_TRUE(parser.Parse("<ok/>"));
    // The same parser object is used after the failure, so Parse must clear what the broken line
    // left behind.
    ASSERT_NE(parser.DetachResponse(), nullptr);
}

// Starts the messages for lines that reached the XML reader. The line number, column, reason and
// an echo of the input follow it.
const std::string kXmlError = "XML Parsing error on line: ";

// Lines that don't begin with "<", even by one space, are refused with a separate text that has no
// position. Columns count from 1: in "<ok/><ok/>" the second element starts at 6. The document
// types are stopped at the opening bracket in column 13, or at the closing ">" in column 41 when
// there is no bracket. Rows that end at "column: " leave the position and the reader's wording
// open.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFailureTest,
    ::testing::Values(
        FailureCase{" <ok/>", "the response is not an XML packet"},
        FailureCase{"", "the response is not an XML packet"},
        FailureCase{"ok", "the response is not an XML packet"},
        FailureCase{"<ok/><ok/>", kXmlError + "1, column: 6, error: junk after document element <ok/><ok/>"},
        FailureCase{"<ok", kXmlError + "1, column: "},
        FailureCase{"<ok target='1' target='2'/>", kXmlError + "1, column: "},
        FailureCase{"<rmi><rd data=\"01\"></rmi>", kXmlError + "1, column: "},
        FailureCase{"<ok>&lol;</ok>", kXmlError + "1, column: "},
        FailureCase{"<x:ok/>", kXmlError + "1, column: "},  // unbound prefix
        FailureCase{"<ok>\xff</ok>", kXmlError + "1, column: "},
        // Entity expansion: a document type is refused before anything is declared.
        FailureCase{"<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                    "<ok msg=\"&b;\"/>",
                    kXmlError + "1, column: 13, error: a document type declaration is not allowed"},
        FailureCase{"<!DOCTYPE ok SYSTEM \"file:///etc/passwd\"><ok/>",
                    kXmlError + "1, column: 41, error: a document type declaration is not allowed"},
        FailureCase{"<", kXmlError + "1, column: 1, error: unclosed token <"}));

TEST(TamarindParserTest, NulBytesInsideALineAreNotWellFormed) {
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    // The array has seven bytes with its terminator, and the size passed below is six. The form of
    // Parse that takes a length is needed, since a plain C string would end at the inner zero
    // after "<ok". The error points at column 4, where that zero stands.
    const char line[] = "<ok\0/>";
    EXPECT_FALSE(parser.Parse(line, sizeof(line) - 1));
    EXPECT_EQ(parser.GetLastError().rfind(kXmlError + "1, column: 4, error: ", 0), 0u)
        << parser.GetLastError();
}

TEST(TamarindParserTest, NestingDepthIsBounded) {
    std::string line;
    // Opens one level more than allowed. The loop below closes them all again, so depth is the
    // only reason left for the line to fail.
    for (uint32_t i = 0; i < kTamarindMaxDepth + 1; ++i) line += "<rmi>";
    for (uint32_t i = 0; i < kTamarindMaxDepth + 1; ++i) line += "</rmi>";
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    EXPECT_FALSE(parser.Parse(line.c_str()));
    EXPECT_NE(parser.GetLastError().find("error: elements nested too deep"), std::string::npos);
}

TEST(TamarindParserTest, ElementCountIsBounded) {
    std::string line = "<rmi>";
    // The enclosing rmi counts too, so the line holds one element more than the limit.
    for (uint32_t i = 0; i < kTamarindMaxElements; ++i) line += "<wr count=\"1\"/>";
    line += "</rmi>";
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    EXPECT_FALSE(parser.Parse(line.c_str()));
    EXPECT_NE(parser.GetLastError().find("error: too many elements"), std::string::npos);
    // The error text echoes a bounded part of the line.
    EXPECT_LT(parser.GetLastError().size(), kTamarindMaxEchoedLine + 200);
}

TEST(TamarindParserTest, LineLengthIsBounded) {
    // The data alone fills the limit, and the 24 characters of markup around it push the line
    // over. The expected column is the first position past the limit, and the echo starts with the
    // beginning of the line.
    std::string line = R"(<rmi><rd data=")" + std::string(kTamarindMaxLineLength, 'a') + R"("/></rmi>)";
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    EXPECT_FALSE(parser.Parse(line.c_str()));
    EXPECT_EQ(
        parser.GetLastError().rfind(kXmlError + "1, column: " + std::to_string(kTamarindMaxLineLength + 1) +
                                        ", error: reply line too long <rmi>",
                                    0),
        0u)
        << parser.GetLastError().substr(0, 100);
    // Just within the limit: parsed whole.
    line = R"(<rmi><rd data=")" + std::string(kTamarindMaxLineLength - 30, 'a') + R"("/></rmi>)";
    // The markup takes 24 characters and the data is 30 short of the limit, so the line ends 6
    // characters below it. The assertion guards this sum if the markup is ever changed.
    ASSERT_LE(line.size(), kTamarindMaxLineLength);
    ASSERT_TRUE(parser.Parse(line.c_str()));
    const auto reply = parser.DetachResponse();
    // Two hex digits make one byte. The division matches only while the limit is even, since an
    // odd digit at the end would add a byte of its own.
    EXPECT_EQ(As<CRespRead>(*As<CRespReg>(*reply).GetChild(0)).GetData().size(),
              (kTamarindMaxLineLength - 30) / 2);
}

TEST(TamarindParserTest, WithoutInitializeTheReaderIsMissing) {
    CTamarindParser parser;
    // A parser that has not tried anything yet has an empty error text.
    EXPECT_EQ(parser.GetLastError(), "");
    EXPECT_FALSE(parser.Parse("<ok/>"));
    EXPECT_EQ(parser.GetLastError(), "The XML reader couldn't be created");
    ASSERT_TRUE(parser.Initialize());
    // Takes the parser back to the state before Initialize, so the next Parse must fail with the
    // same text as the first one.
    parser.Uninitialize();
    EXPECT_FALSE(parser.Parse("<ok/>"));
    EXPECT_EQ(parser.GetLastError(), "The XML reader couldn't be created");
}

TEST(TamarindParserTest, AReplyNotDetachedIsDroppedByTheNextParse) {
    CTamarindParser parser;
    ASSERT_TRUE(parser.Initialize());
    ASSERT_TRUE(parser.Parse("<ok/>"));
    ASSERT_TRUE(parser.Parse(R"(<gpio input="1"/>)"));
    const auto reply = parser.DetachResponse();
    EXPECT_TRUE(reply->IsClass("CRespGpioTest"));
    // Detaching hands the reply over, so a second call finds nothing.
    EXPECT_EQ(parser.DetachResponse(), nullptr);
    // A reply built before a parsing error stays until the next line.
    EXPECT_FALSE(parser.Parse("<ok/><"));
    // A false result from Parse therefore doesn't mean that there is no reply to detach. The ok
    // was complete before the stray "<" broke the line.
    EXPECT_NE(parser.DetachResponse(), nullptr);
}

TEST(TamarindParserTest, TheElementTableIsSortedAndComplete) {
    const auto table = TamarindElements();
    EXPECT_EQ(table.size(), 29u);
    for (const auto& row : table) {
        // Looking up each row by its own name ties the search to the table: a row the search can't
        // reach gives null, and a name listed twice with different codes fails for one of the two.
        const TTamarindElement* found = FindTamarindElement(row.name);
        ASSERT_NE(found, nullptr) << row.name;
        EXPECT_EQ(found->code, row.code);
        EXPECT_NE(row.code, 20u);
    }
    EXPECT_EQ(FindTamarindElement("reg")->code, FindTamarindElement("rmi")->code);
    // The lookup is exact in case and gives null for an unknown or empty name, so its result has
    // to be tested before use.
    EXPECT_EQ(FindTamarindElement("Rmi"), nullptr);
    EXPECT_EQ(FindTamarindElement(""), nullptr);
}

TEST(TamarindRepliesTest, ClassCodesDifferFromElementCodes) {
    // tx 9 -> 3, mep 3 / ps2 1 / acw 4 -> 2, waitOn 28 -> 13.
    EXPECT_EQ(FindTamarindElement("tx")->code, 9u);
    // The same element has code 9 in the table and 3 in its reply, so the two must not be compared
    // with each other.
    EXPECT_EQ(ParseLine(R"(<tx status="ok"/>)")->GetCode(), 3u);
    EXPECT_EQ(ParseLine(R"(<ps2 pd="00"/>)")->GetCode(), 2u);
    EXPECT_EQ(ParseLine(R"(<waitOn/>)")->GetCode(), 13u);
}

TEST(TamarindRepliesTest, DebugEventStates) {
    struct Case {
        const char* line;
        uint32_t state, reason;
    };
    // The words are matched exactly as spelled in the rows: "breakInstructon" gives reason 3 and
    // "breakInstruction" gives 0. The reason is filled in only for a halted event, so "running"
    // with a haltReason still gives 0. An unknown event name gives state 0 and is not an error.
    for (const Case& c :
         {Case{R"(<debug event="running"/>)", 1, 0},
          Case{R"(<debug event="halted" haltReason="breakInstructon"/>)", 2, 3},
          Case{R"(<debug event="halted" haltReason="combinedBreakPC"/>)", 2, 7},
          Case{R"(<debug event="halted" haltReason="breakInstruction"/>)", 2, 0},
          Case{R"(<debug event="halted"/>)", 2, 0},
          Case{R"(<debug event="running" haltReason="debugStop"/>)", 1, 0},
          Case{R"(<debug event="disconnected"/>)", 3, 0}, Case{R"(<debug event="sleeping"/>)", 0, 0}}) {
        const auto reply = ParseLine(c.line);
        ASSERT_TRUE(reply->IsClass("CRespDebugEvent")) << c.line;
        EXPECT_EQ(As<CRespDebugEvent>(*reply).GetState(), c.state) << c.line;
        EXPECT_EQ(As<CRespDebugEvent>(*reply).GetHaltReason(), c.reason) << c.line;
    }
}

TEST(TamarindRepliesTest, LineStateIsHighForALeadingPartOfHigh) {
    // The empty string is a leading part of any text, so an empty state also reads as high.
    for (const char* state : {"high", "hig", "h", ""}) {
        // The temporary reply lives until the end of the full expression, which is long enough for
        // the reference from As.
        EXPECT_TRUE(As<CRespLine>(*ParseLine(std::string(R"(<line state=")") + state + R"("/>)")).GetLevel())
            << state;
    }
    // "highX" is longer than the word and so not a part of it, "High" differs in case, and the
    // digit 0 has no special meaning.
    for (const char* state : {"low", "highX", "High", "0"}) {
        EXPECT_FALSE(As<CRespLine>(*ParseLine(std::string(R"(<line state=")") + state + R"("/>)")).GetLevel())
            << state;
    }
}

TEST(TamarindRepliesTest, ErrorTextFallsBackToTheDescription) {
    const auto unknown = ParseLine("<nope/>");
    // The parser's own error has no message from the bridge. GetMessage stays empty, and
    // GetErrorText uses the description instead.
    EXPECT_EQ(unknown->GetMessage(), "");
    EXPECT_EQ(unknown->GetErrorText(), "Unrecognized Tplx response nope");
    const auto bridge = ParseLine(R"(<error err="5" err_msg="bus"/>)");
    // When a message was sent it is preferred to the description, which would be just "error"
    // here.
    EXPECT_EQ(bridge->GetErrorText(), "bus");
    EXPECT_EQ(ParseLine(R"(<ok msg="m"/>)")->GetErrorText(), "m");
}

}  // namespace
