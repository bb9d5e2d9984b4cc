// HID over I2C behind the bridge against the virtual bench: the engine's register calls and the
// type-12 protocol reach the module's registers through RMI-over-HID reports, for counts around
// every report boundary and across pages, and the bytes equal the model's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/debug_capture.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/controller.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/hid/rmi4_transaction.h"
#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/model/protocol_rmi4.h"
#include "tplxapi/streams/socket/stream.h"

namespace hid_bench_test {

using orvane::test::VbenchModule;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Runs register reads and writes through the library to a module that the bench process simulates,
// then asks the bench itself for the same registers and compares the bytes. The base fixture
// starts the bench, connects a socket stream to its port and puts an engine on it; a test then
// configures the target, powers it and makes its calls. The bench's "hid-i2c" answer shows the
// device's mode and resets, which a comparison of bytes alone would not reveal. The derived
// protocol fixture keeps the bench but replaces engine and stream with a controller, a target and
// a protocol. Queued transactions and automatic responses are tested on both routes.
constexpr uint32_t kTimeout = 3000;
constexpr uint16_t kBus = 0x2C;

// The added i >> 8 keeps the pattern from repeating every 256 bytes, since 7 * 256 is 0 modulo
// 256. With seed 3, byte 0 is 3 and byte 1 is 10, while byte 256 is 4 and not 3 again, so a chunk
// misplaced by exactly 256 bytes is noticed.
std::vector<uint8_t> Pattern(size_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// Page-select registers (low byte 0xFF) read the page, not the image: they are left out.
void ExpectSameOutsidePageSelect(const std::vector<uint8_t>& got, const std::vector<uint8_t>& model,
                                 uint16_t address) {
    // A failed bench read arrives here as an empty model, so this check must come before the loop
    // indexes it. The assertion leaves only this helper; the calling test is marked as failed but
    // runs on.
    ASSERT_EQ(got.size(), model.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The test is on the register's address, not on the index. For 250 bytes from 0x021C,
        // index 227 is register 0x02FF and is skipped, while index 255 is register 0x031B and is
        // compared.
        if (((address + i) & 0xFF) == 0xFF) continue;
        ASSERT_EQ(got[i], model[i]) << "at register " << std::hex << (address + i) << ": got "
                                    << ::testing::PrintToString(got) << " model " << ::testing::PrintToString(model);
    }
}

class HidBehindBridge : public ::testing::Test {
  protected:
    // The registry file lies in the fixture's own temporary folder and is complete before a test
    // body runs, because the temporary stream closes at the end of its statement. HID_NO64 and
    // HID_TRACE count as set with any value, even an empty one: the first writes bBase64Enable=0
    // to the file, the second turns on trace flags.
    void SetUp() override {
        setenv("ORVANE_REGISTRY", registry_.c_str(), 1);
        std::ofstream(registry_) << "[Software\\Orvane\\Tplx]\n" << (getenv("HID_NO64") ? "bBase64Enable=dword:0\n" : "");
        if (getenv("HID_TRACE")) SetTraceFlagsForTesting(0x3);
    }
    // The engine works on a plain pointer to the stream, so it has to go first. The bench is a
    // member and stops only after this, when the fixture is destroyed, so both can still reach it
    // while closing.
    void TearDown() override {
        engine_.reset();
        stream_.reset();
        unsetenv("ORVANE_REGISTRY");
    }
    // Each setting in extra must end with its own newline, as the text is appended to the module's
    // scenario as it stands. The port is known only once the bench runs, so the stream is made
    // after it. Failures here return from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test too.
    void Start(const std::string& extra = "", uint32_t bridgeType = 18, const std::string& firmware = "1.25") {
        VbenchScenario scenario;
        scenario.bridges[0].bridge_type = bridgeType;
        scenario.bridges[0].firmware = firmware;
        VbenchModule module;
        module.extra = "hid_over_i2c = on\n" + extra;
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        stream_ = std::make_unique<CTplxOverSocket>();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream_->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // The false matches the fixture's ownership: stream_ keeps the stream and deletes it. The
        // protocol fixture does the opposite and passes true with a released pointer.
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
        ASSERT_EQ(engine_->Connect(), ESuccess) << engine_->GetLastErrorMsgString();
    }
    // The attention mode chosen here decides what a transaction may do later: with eAttentionNone,
    // EnableAttnResponse is expected to return EErrorAttentionNotConfigured. A successful return
    // doesn't mean that the HID device was accepted; a refused device shows up at the first
    // register call.
    void ConfigureAndPower(EAttention attention = eAttentionNone) {
        ASSERT_EQ(engine_->ConfigHidOverI2C(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, attention,
                                            kTimeout),
                  ESuccess)
            << engine_->GetLastErrorMsgString();
        ASSERT_EQ(engine_->PowerOn(0, 3300, 1800, 0, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    }
    // The vector's size is the number of bytes asked for, so callers size it beforehand. The count
    // is handed back even when the call fails.
    EError Read(uint16_t address, std::vector<uint8_t>* out, uint32_t* count = nullptr) {
        uint32_t done = 0;
        const EError rc = engine_->ReadRegister(0, kBus, address, out->data(), static_cast<uint32_t>(out->size()),
                                                &done, kTimeout, true, 0);
        if (count) *count = done;
        return rc;
    }
    // Taking the bytes by value gives the call a writable buffer of its own, so the caller's
    // pattern stays intact for the comparison afterwards.
    EError Write(uint16_t address, std::vector<uint8_t> bytes, uint32_t* count = nullptr) {
        uint32_t done = 0;
        const EError rc = engine_->WriteRegister(0, kBus, address, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                 &done, kTimeout, true, 0);
        if (count) *count = done;
        return rc;
    }
    // Asks the bench process directly and so bypasses the engine and its reports, which makes the
    // answer an independent reference. A failed request becomes an empty vector, which then fails
    // the caller's comparison with a buffer that isn't empty.
    std::vector<uint8_t> Model(uint16_t address, size_t count) {
        auto bytes = bench_.ReadRegisters(address, count);
        return bytes ? *bytes : std::vector<uint8_t>{};
    }

    // The order of these members matters: registry_ is built from temp_, and destruction runs
    // backwards, so the engine goes before its stream, the stream before the bench, and the folder
    // last.
    testsupport::TempFolder temp_{"orvane-hid-bridge"};
    const std::string registry_ = temp_ / "registry.ini";
    VbenchProcess bench_;
    std::unique_ptr<CTplxOverSocket> stream_;
    std::unique_ptr<CAPI> engine_;
};

// Report-size boundaries of the bench's 64-byte reports: 60 data bytes per write report (58 in a
// long form's first), 62 per data report; and the line's room for reports.
const uint32_t kCounts[] = {1, 2, 57, 58, 59, 60, 61, 62, 63, 64, 118, 119, 120, 121, 123, 124, 125, 250, 700, 1500};

TEST_F(HidBehindBridge, EngineRegistersEqualTheModelsAcrossReportBoundaries) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindHidOverI2c);

    for (uint32_t count : kCounts) {
        // The remainder shifts the start, so page boundaries fall at varying offsets within the
        // data. For 1500 bytes it is 4: the range runs from 0x0214 to 0x07EF and crosses five
        // page-select registers, 0x02FF to 0x06FF.
        SCOPED_TRACE("count " + std::to_string(count));
        // Writes start on page 2 and run on through later pages.
        const uint16_t address = static_cast<uint16_t>(0x0210 + count % 17);
        // Seeding with the count tells this round's bytes from those of the round before. Count 60
        // starts at 0x0219 with byte 60 and leaves 67 in 0x021A; count 61 starts at 0x021A with
        // byte 61, so a write that never arrived would show.
        std::vector<uint8_t> bytes = Pattern(count, static_cast<uint8_t>(count));
        uint32_t written = 0;
        ASSERT_EQ(Write(address, bytes, &written), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(written, count);
        std::vector<uint8_t> model = Model(address, count);
        ExpectSameOutsidePageSelect(bytes, model, address);

        // The filler makes bytes that the read never delivered stand out. The result is compared
        // with the model and not with the written bytes, so the read is judged on its own.
        std::vector<uint8_t> back(count, 0xEE);
        uint32_t read = 0;
        ASSERT_EQ(Read(address, &back, &read), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(read, count);
        ExpectSameOutsidePageSelect(back, model, address);
    }
}

TEST_F(HidBehindBridge, ReadsAcrossAPageBoundaryAndTheQueryArea) {
    ASSERT_NO_FATAL_FAILURE(Start("registers = 0x03F0 0102030405060708090A0B0C0D0E0F\n"
                                  "registers = 0x0400 A1A2A3A4\n"));
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    std::vector<uint8_t> data(20);
    // The first scenario line fills 15 registers, 0x03F0 to 0x03FE. Index 15 is the page-select
    // register 0x03FF and is left out, so index 16 is register 0x0400, the first of the second
    // line, with 0xA1.
    ASSERT_EQ(Read(0x03F0, &data), ESuccess) << engine_->GetLastErrorMsgString();
    ExpectSameOutsidePageSelect(data, Model(0x03F0, 20), 0x03F0);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[16], 0xA1);
    // F01's query area on page 0 (its data registers clear on read): the product id the bench lays out.
    std::vector<uint8_t> query(0x18);
    ASSERT_EQ(Read(0x0000, &query), ESuccess) << engine_->GetLastErrorMsgString();
    ExpectSameOutsidePageSelect(query, Model(0x0000, 0x18), 0x0000);
    EXPECT_EQ(std::string(query.begin() + 11, query.begin() + 17), "VBENCH");
}

TEST_F(HidBehindBridge, TheHidFrontWasSetUpAndSwitchedToRmiMode) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower(eAttentionLow));
    std::vector<uint8_t> data(4);
    ASSERT_EQ(Read(0x0010, &data), ESuccess) << engine_->GetLastErrorMsgString();
    const std::string hid = bench_.Control("hid-i2c");
    EXPECT_NE(hid.find("mode=2"), std::string::npos) << hid;
    EXPECT_NE(hid.find("resets=1"), std::string::npos) << hid;
    EXPECT_NE(hid.find("power=on"), std::string::npos) << hid;
    // Later reads wait for attention (the mode is low) and still see the model's bytes.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(Read(0x0010, &data), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(data, Model(0x0010, 4));
    }
}

TEST_F(HidBehindBridge, ATransactionOfManyOperationsSpansLines) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    RmiTransactionPtr transaction;
    ASSERT_EQ(MakeEngineTransactionEx(&transaction, kTransactionKindHidOverI2c, engine_.get(), 0, 0, 0, kBus,
                                      kTimeout, false),
              ESuccess);
    ASSERT_EQ(transaction->Begin(), ESuccess);
    // Together with the write below this makes 61 operations: index 0 is the write and 1 to 60 are
    // the reads. The outer vector has its full size from the start, because Execute fills the
    // inner buffers through the pointers given when the reads were queued, and these must stay
    // valid until then.
    std::vector<std::vector<uint8_t>> reads(60, std::vector<uint8_t>(4));
    const std::vector<uint8_t> written = Pattern(100, 3);
    std::vector<uint8_t> copy = written;
    ASSERT_EQ(transaction->Write2(copy.data(), 100, 0x0500, 0xFFFF), ESuccess);
    // The caller's buffer may change once the write is queued.
    std::fill(copy.begin(), copy.end(), 0);
    // Each read takes a 4-byte slice of the 100 bytes just written. i = 24 reads the last slice at
    // 0x0560, and i = 25 starts again at 0x0500. The expected values hold only if the write,
    // queued first, also takes effect first.
    for (size_t i = 0; i < reads.size(); ++i)
        ASSERT_EQ(transaction->Read2(reads[i].data(), 4, static_cast<uint16_t>(0x0500 + 4 * (i % 25)), 0xFFFF),
                  ESuccess);
    ASSERT_EQ(transaction->Execute(), ESuccess);
    auto* hid = dynamic_cast<CTplxStreamBasedHidTransaction*>(transaction.get());
    ASSERT_NE(hid, nullptr);
    // More than one line must have been needed, otherwise the checks below would say nothing about
    // results gathered across lines.
    EXPECT_GT(hid->LinesSent(), 1u);
    // A write has a result slot as well: it reports its length as bytes read and hands back the
    // bytes that were queued, although the caller's buffer is zero by now.
    EXPECT_EQ(transaction->GetBytesRead(0), 100u);
    EXPECT_EQ(std::vector<uint8_t>(transaction->GetData(0), transaction->GetData(0) + 100), written);
    for (size_t i = 0; i < reads.size(); ++i) {
        const size_t at = 4 * (i % 25);
        EXPECT_EQ(reads[i], std::vector<uint8_t>(written.begin() + at, written.begin() + at + 4)) << i;
        EXPECT_EQ(transaction->GetBytesRead(static_cast<uint32_t>(1 + i)), 4u);
    }
    // A second Execute sends the same write again, not stale bytes.
    bench_.WriteRegisters(0x0500, std::vector<uint8_t>(100, 0));
    // There is no Begin in between, so the queue is still the one from above. The registers were
    // zeroed just before, which means the pattern can only be there if the write went out again.
    ASSERT_EQ(transaction->Execute(), ESuccess);
    EXPECT_EQ(Model(0x0500, 100), written);
    // Past the last operation.
    EXPECT_EQ(transaction->GetBytesRead(61), 0u);
    EXPECT_EQ(transaction->GetData(61), nullptr);
    EXPECT_EQ(transaction->Read3(reads[0].data(), 1, 0, 0), EErrorNotImplemented);
}

TEST_F(HidBehindBridge, EmptyExecuteInitialisesOnly) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    RmiTransactionPtr transaction;
    ASSERT_EQ(MakeEngineTransactionEx(&transaction, kTransactionKindHidOverI2c, engine_.get(), 0, 0, 0, kBus,
                                      kTimeout, false),
              ESuccess);
    ASSERT_EQ(transaction->Begin(), ESuccess);
    // No read or write was queued, yet the device must report mode 2 afterwards, so a caller can
    // bring the device up without touching a register.
    EXPECT_EQ(transaction->Execute(), ESuccess);
    EXPECT_NE(bench_.Control("hid-i2c").find("mode=2"), std::string::npos);
}

// The engine's HID transaction as its own base sees it: the automatic-response slots.
CTplxStreamBasedHidTransaction* HidOf(const RmiTransactionPtr& transaction) {
    // The result is borrowed and lives only as long as the transaction. It is null for a
    // transaction of another type, which is why callers check it before use.
    return dynamic_cast<CTplxStreamBasedHidTransaction*>(transaction.get());
}

TEST_F(HidBehindBridge, AnAttentionResponseReadsTheRegistersAtEachAttention) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower(eAttentionLow));
    RmiTransactionPtr transaction;
    ASSERT_EQ(MakeEngineTransactionEx(&transaction, kTransactionKindHidOverI2c, engine_.get(), 0, 0, 0, kBus,
                                      kTimeout, false),
              ESuccess);
    CTplxStreamBasedHidTransaction* hid = HidOf(transaction);
    ASSERT_NE(hid, nullptr);
    std::vector<uint8_t> data(40, 0xEE);
    ASSERT_EQ(transaction->Begin(), ESuccess);
    // Queueing sets the device up (a reset restores the module's registers): the bytes come after.
    ASSERT_EQ(transaction->Read2(data.data(), 40, 0x0500, 0xFFFF), ESuccess);
    bench_.WriteRegisters(0x0500, Pattern(40, 9));
    // The reset left the module's attention asserted: release it, and let a plain Execute take the
    // attention report that announced the release.
    ASSERT_EQ(bench_.Control("attn clear").rfind("ok", 0), 0u);
    ASSERT_EQ(transaction->Execute(), ESuccess) << hid->GetLastErrorMsgString();
    ASSERT_EQ(hid->EnableAttnResponse(1), ESuccess) << hid->GetLastErrorMsgString();
    // The module asserts attention: the device's attention report comes before the data report,
    // so the data arrive through a read of their own.
    ASSERT_EQ(bench_.Control("attn assert").rfind("ok", 0), 0u);
    // The response lands in the buffer given to Read2, so data must stay alive and keep its size
    // while automatic responses are enabled.
    ASSERT_EQ(hid->ReadAutoResponse(kTimeout), ESuccess) << hid->GetLastErrorMsgString();
    EXPECT_EQ(data, Pattern(40, 9));
    EXPECT_EQ(transaction->GetBytesRead(0), 40u);
    // Releasing attention is reported as well, and the line runs again with the registers' new bytes.
    bench_.WriteRegisters(0x0500, Pattern(40, 60));
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the bench's answer begins with "ok". Anything else gives npos and ends the test.
    ASSERT_EQ(bench_.Control("attn clear").rfind("ok", 0), 0u);
    ASSERT_EQ(hid->ReadAutoResponse(kTimeout), ESuccess) << hid->GetLastErrorMsgString();
    EXPECT_EQ(data, Pattern(40, 60));
    ASSERT_EQ(hid->EnableAttnResponse(0), ESuccess);
    // With responses disabled nothing is left to wait for, and the call is expected to end with
    // EErrorUserCanceled. The short time-out keeps the test quick should it wait after all.
    EXPECT_EQ(hid->ReadAutoResponse(50), EErrorUserCanceled);
    // The transaction still executes normally afterwards.
    ASSERT_EQ(transaction->Execute(), ESuccess) << hid->GetLastErrorMsgString();
    EXPECT_EQ(data, Pattern(40, 60));
}

TEST_F(HidBehindBridge, APolledResponseReadsTheRegistersEveryInterval) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    RmiTransactionPtr transaction;
    ASSERT_EQ(MakeEngineTransactionEx(&transaction, kTransactionKindHidOverI2c, engine_.get(), 0, 0, 0, kBus,
                                      kTimeout, false),
              ESuccess);
    CTplxStreamBasedHidTransaction* hid = HidOf(transaction);
    ASSERT_NE(hid, nullptr);
    std::vector<uint8_t> data(8);
    ASSERT_EQ(transaction->Begin(), ESuccess);
    ASSERT_EQ(transaction->Read2(data.data(), 8, 0x0500, 0xFFFF), ESuccess);
    // These bytes are written after the read was queued, because queueing sets the device up and
    // its reset would restore the old registers.
    bench_.WriteRegisters(0x0500, Pattern(8, 1));
    // Without an attention mode there is no attention response; polling needs none.
    EXPECT_EQ(hid->EnableAttnResponse(1), EErrorAttentionNotConfigured);
    ASSERT_EQ(hid->EnablePollResponse(20), ESuccess) << hid->GetLastErrorMsgString();
    ASSERT_EQ(hid->ReadAutoResponse(kTimeout), ESuccess) << hid->GetLastErrorMsgString();
    EXPECT_EQ(data, Pattern(8, 1));
    // The two patterns differ by one in each position (1, 8, 15 against 2, 9, 16), so a response
    // mixing old and new bytes equals neither.
    bench_.WriteRegisters(0x0500, Pattern(8, 2));
    // Polls already under way may still carry the old bytes.
    for (int i = 0; i < 20 && data != Pattern(8, 2); ++i)
        ASSERT_EQ(hid->ReadAutoResponse(kTimeout), ESuccess) << hid->GetLastErrorMsgString();
    EXPECT_EQ(data, Pattern(8, 2));
    ASSERT_EQ(hid->EnablePollResponse(-1), ESuccess);
}

TEST_F(HidBehindBridge, AnAutomaticResponseOverManyLinesIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Attention is configured here so that the refusal below can only come from the number of
    // lines; without a mode, EnableAttnResponse would fail for that reason instead.
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower(eAttentionLow));
    RmiTransactionPtr transaction;
    ASSERT_EQ(MakeEngineTransactionEx(&transaction, kTransactionKindHidOverI2c, engine_.get(), 0, 0, 0, kBus,
                                      kTimeout, false),
              ESuccess);
    CTplxStreamBasedHidTransaction* hid = HidOf(transaction);
    ASSERT_NE(hid, nullptr);
    ASSERT_EQ(transaction->Begin(), ESuccess);
    std::vector<std::vector<uint8_t>> reads(60, std::vector<uint8_t>(4));
    for (auto& read : reads) ASSERT_EQ(transaction->Read2(read.data(), 4, 0x0010, 0xFFFF), ESuccess);
    EXPECT_EQ(hid->EnableAttnResponse(1), EErrorAutoResponseDoesNotSupportPartialTransactions);
    EXPECT_EQ(hid->EnablePollResponse(20), EErrorAutoResponseDoesNotSupportPartialTransactions);
    // Nothing was enabled: there is nothing to read.
    EXPECT_EQ(hid->ReadAutoResponse(50), EErrorUserCanceled);
}

TEST_F(HidBehindBridge, ABridgeOfAnotherTypeGetsShortLinesAndATraceLine) {
    ASSERT_NO_FATAL_FAILURE(Start("", 16, "1.30"));
    testsupport::DebugCapture capture;
    // Tracing is on only around configuration and power-on, so the captured text belongs to the
    // construction of the engine's own transaction, the one looked up through the container below.
    SetTraceFlagsForTesting(kTraceFailures);
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    SetTraceFlagsForTesting(0);
    ASSERT_NE(engine_->GetCachedIdentify(), nullptr);
    // The trace line carries the serial number of the bridge in its first bracket, so the expected
    // prefix is built from the identify record that the engine has cached.
    const std::string serial = std::to_string(engine_->GetCachedIdentify()->serialNumber);
    const std::string out = capture.Joined();
    EXPECT_NE(out.find("TplxApi! [" + serial + "]["), std::string::npos) << out;
    EXPECT_NE(out.find("] CTplxStreamBasedHidTransaction::Construct() = EErrorGeneralError(29)\r\n"),
              std::string::npos)
        << out;
    auto* hid = dynamic_cast<CTplxStreamBasedHidTransaction*>(engine_->EngineContainer()->Inner());
    ASSERT_NE(hid, nullptr);
    // This bridge gets fewer than half the fields of the type 17 bridge with firmware 2.61, for
    // which the next test expects 108. A transaction therefore needs more lines here, but it isn't
    // refused.
    EXPECT_EQ(hid->MaxFieldsPerLine(), 52u);
    // Without the trace bit nothing is written.
    testsupport::DebugCapture quiet;
    RmiTransactionPtr transaction;
    ASSERT_EQ(MakeEngineTransactionEx(&transaction, kTransactionKindHidOverI2c, engine_.get(), 0, 0, 0, kBus,
                                      kTimeout, false),
              ESuccess);
    EXPECT_EQ(quiet.Joined().find("Construct"), std::string::npos);
}

TEST_F(HidBehindBridge, KnownBridgesWriteNoTraceLine) {
    ASSERT_NO_FATAL_FAILURE(Start("", 17, "2.61"));
    testsupport::DebugCapture capture;
    SetTraceFlagsForTesting(kTraceFailures);
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    SetTraceFlagsForTesting(0);
    EXPECT_EQ(capture.Joined().find("Construct"), std::string::npos) << capture.Joined();
    auto* hid = dynamic_cast<CTplxStreamBasedHidTransaction*>(engine_->EngineContainer()->Inner());
    ASSERT_NE(hid, nullptr);
    EXPECT_EQ(hid->MaxFieldsPerLine(), 108u);
}

// A device answer that breaks the rules ends in the set-up's error, never in reads past a buffer.
struct DeviceCase {
    // The name becomes the last part of the test's name, so it must be unique among the cases and
    // hold only letters, digits and underscores.
    const char* name;
    std::string extra;
    EError expected;
};

// The base fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class HidDeviceFaults : public HidBehindBridge, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(HidDeviceFaults, SetUpRefusesTheDevice) {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam().extra));
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    std::vector<uint8_t> data(4);
    // Configuration and power-on have succeeded even with this device. Whatever made the set-up
    // refuse it, the register call reports the same error, and mode=0 below shows that the device
    // was not switched over.
    EXPECT_EQ(Read(0x0010, &data), EErrorHidNotInitialized);
    // The register call stays a HID one: no plain rmi line reached the module.
    EXPECT_NE(bench_.Control("hid-i2c").find("mode=0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HidDeviceFaults,
    ::testing::Values(DeviceCase{"short_descriptor", "hid_descriptor_length = 20\n", EErrorHidDescriptorNotSupport},
                      DeviceCase{"foreign_vendor", "hid_vendor_id = 0x1234\n", EErrorHidVendorIDNotSupported}),
    [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

TEST_F(HidBehindBridge, TheTargetOptionsDriveTheDevice) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    auto* container = engine_->EngineContainer();
    ASSERT_NE(container, nullptr);
    auto* hid = dynamic_cast<ITplxHidTargetOptions*>(container->Inner());
    ASSERT_NE(hid, nullptr);
    EXPECT_EQ(hid->SetHidOption(1, kBus), ESuccess);
    // The start value is neither 0 nor 1, so the 1 expected below must have been stored by the
    // call.
    uint32_t value = 9;
    EXPECT_EQ(hid->GetHidOption(2, &value), ESuccess);
    EXPECT_EQ(value, 1u);
    // A refused value must leave the mode alone; the next call with 0 is the one that switches it
    // off. Option 2 then reads 0, so options 4 and 2 act on the same state.
    EXPECT_EQ(hid->SetHidOption(4, 3), EErrorInvalidParameter);
    EXPECT_EQ(hid->SetHidOption(4, 0), ESuccess);
    EXPECT_NE(bench_.Control("hid-i2c").find("mode=0"), std::string::npos);
    EXPECT_EQ(hid->GetHidOption(2, &value), ESuccess);
    EXPECT_EQ(value, 0u);
    // With RMI mode off a read is a raw register access: the HID descriptor register's first bytes.
    std::vector<uint8_t> data(2);
    ASSERT_EQ(Read(0x0020, &data), ESuccess) << engine_->GetLastErrorMsgString();
    // The 16-bit length field is stored low byte first: 30 + 0 * 256 = 30.
    EXPECT_EQ(data, (std::vector<uint8_t>{30, 0}));
    // Switching the mode back on through option 2 is enough for reads to use reports again, which
    // the comparison with the model confirms.
    EXPECT_EQ(hid->SetHidOption(2, 1), ESuccess);
    data.assign(4, 0);
    ASSERT_EQ(Read(0x0010, &data), ESuccess);
    EXPECT_EQ(data, Model(0x0010, 4));
    EXPECT_EQ(hid->SetHidOption(5, 7), ESuccess);
    ASSERT_EQ(Read(0x0010, &data), ESuccess);
    EXPECT_EQ(hid->SetHidOption(9, 0), EErrorInvalidParameter);
}

TEST_F(HidBehindBridge, RegisterTypeTwoIsARawAccessWhateverTheMode) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(ConfigureAndPower());
    uint8_t descriptor[4] = {};
    uint32_t count = 0;
    // Register 0x0020, the HID descriptor: its length field first.
    ASSERT_EQ(engine_->ReadRegisterByType(0, kBus, 2, 0, 0x0020, descriptor, 4, &count, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(count, 4u);
    // Two 16-bit fields, low byte first: the length 30, then 0x0100.
    EXPECT_EQ(std::vector<uint8_t>(descriptor, descriptor + 4), (std::vector<uint8_t>{30, 0, 0, 1}));
    // A raw write to the command register: SET_POWER on.
    uint8_t power[2] = {0x00, 0x08};
    // The two bytes form the command word 0x0800, low byte first. RMI mode is still on during this
    // call, so it is the type argument 2 that makes the access raw.
    ASSERT_EQ(engine_->WriteRegisterByType(0, kBus, 2, 0, 0x0024, power, 2, &count, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(count, 2u);
    // The reports still work afterwards.
    std::vector<uint8_t> data(4);
    ASSERT_EQ(Read(0x0010, &data), ESuccess);
    EXPECT_EQ(data, Model(0x0010, 4));
}

// ---- the type-12 protocol -----------------------------------------------------------

class HidProtocolOnBench : public HidBehindBridge {
  protected:
    // Uses Start only for the bench and its scenario, then drops the engine and stream it made and
    // connects again through a controller, which owns its stream. The parameters must be set
    // before Configure, and power comes last. Number 4 takes the attention mode.
    void StartProtocol(EAttention attention = eAttentionNone) {
        ASSERT_NO_FATAL_FAILURE(Start());
        engine_.reset();
        stream_.reset();
        auto stream = std::make_unique<CTplxOverSocket>();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        controller_ = std::make_unique<CTplxStreamBasedController>(stream.release(), true);
        ASSERT_EQ(controller_->Connect(), ESuccess) << controller_->GetErrorString();
        tIdentify record{};
        ASSERT_EQ(controller_->Identify(&record, sizeof(record)), ESuccess);
        ITplxTarget* target = nullptr;
        ASSERT_EQ(controller_->CreateTarget(&target, 0), ESuccess);
        target_.reset(target);
        ITplxProtocol* made = nullptr;
        ASSERT_EQ(target_->CreateProtocol(&made, kTransactionKindHidOverI2c), ESuccess);
        protocol_.reset(made);
        ASSERT_EQ(protocol_->SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
        ASSERT_EQ(protocol_->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
        ASSERT_EQ(protocol_->SetConfigurationParameter(4u, static_cast<uint32_t>(attention)), ESuccess);
        ASSERT_EQ(protocol_->Configure(), ESuccess) << controller_->GetErrorString();
        ASSERT_EQ(target_->PowerOn(), ESuccess) << controller_->GetErrorString();
    }
    // Releases in the reverse order of creation, as each object was made by the next one. The base
    // then resets pointers that StartProtocol has already emptied, which does no harm, and clears
    // the environment variable.
    void TearDown() override {
        protocol_.reset();
        target_.reset();
        controller_.reset();
        HidBehindBridge::TearDown();
    }
    // Valid only after StartProtocol has succeeded: the cast's result is dereferenced without a
    // check.
    ITplxRmi4Protocol& Rmi4() { return *dynamic_cast<ITplxRmi4Protocol*>(protocol_.get()); }

    std::unique_ptr<CTplxStreamBasedController> controller_;
    std::unique_ptr<ITplxTarget> target_;
    std::unique_ptr<ITplxProtocol> protocol_;
};

TEST_F(HidProtocolOnBench, RegistersEqualTheModels) {
    ASSERT_NO_FATAL_FAILURE(StartProtocol(eAttentionLow));
    for (uint32_t count : kCounts) {
        SCOPED_TRACE("count " + std::to_string(count));
        // For 1500 bytes the remainder is 5, so the range runs from 0x0615 to 0x0BF0 and crosses
        // pages 6 to 11.
        const uint16_t address = static_cast<uint16_t>(0x0610 + count % 13);
        const std::vector<uint8_t> bytes = Pattern(count, static_cast<uint8_t>(count + 1));
        ASSERT_EQ(Rmi4().Write(bytes.data(), count, address, kBus), ESuccess);
        const std::vector<uint8_t> model = Model(address, count);
        ExpectSameOutsidePageSelect(bytes, model, address);
        std::vector<uint8_t> back(count);
        ASSERT_EQ(Rmi4().Read(back.data(), count, address, kBus), ESuccess);
        ExpectSameOutsidePageSelect(back, model, address);
    }
}

TEST_F(HidProtocolOnBench, TransactionsShareTheSetUp) {
    ASSERT_NO_FATAL_FAILURE(StartProtocol());
    auto* rmi4 = dynamic_cast<ITplxRmi4Protocol*>(protocol_.get());
    // Both transactions exist before either is used, so the second can't learn at creation that
    // the device is set up; it has to find out when it is used.
    std::unique_ptr<ITplxRmi4Transaction> first(rmi4->CreateTransaction());
    std::unique_ptr<ITplxRmi4Transaction> second(rmi4->CreateTransaction());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    uint8_t a[4] = {}, b[4] = {};
    ASSERT_EQ(first->Begin(), ESuccess);
    ASSERT_EQ(first->Read(a, 4, 0x0010, kBus), ESuccess) << first->GetLastErrorMsgString();
    ASSERT_EQ(first->Execute(), ESuccess) << first->GetLastErrorMsgString();
    ASSERT_EQ(second->Begin(), ESuccess);
    ASSERT_EQ(second->Read(b, 4, 0x0010, kBus), ESuccess);
    ASSERT_EQ(second->Execute(), ESuccess) << second->GetLastErrorMsgString();
    EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>(b, b + 4));
    // One reset in all: the second transaction found the device set up.
    EXPECT_NE(bench_.Control("hid-i2c").find("resets=1"), std::string::npos);

    // Empty Execute: nothing queued, nothing sent, success.
    ASSERT_EQ(second->Begin(), ESuccess);
    // Begin has discarded the read from the round before. Without it the queue would still hold
    // that read, and this would not be an empty Execute.
    EXPECT_EQ(second->Execute(), ESuccess);
    // Auto-responses need an attention mode.
    ASSERT_EQ(second->Read(b, 4, 0x0010, kBus), ESuccess);
    EXPECT_EQ(second->EnableAttnResponse(1), EErrorAttentionNotConfigured);
}

TEST_F(HidProtocolOnBench, AnAttentionResponseReadsTheRegisters) {
    ASSERT_NO_FATAL_FAILURE(StartProtocol(eAttentionLow));
    auto* rmi4 = dynamic_cast<ITplxRmi4Protocol*>(protocol_.get());
    std::unique_ptr<ITplxRmi4Transaction> transaction(rmi4->CreateTransaction());
    std::vector<uint8_t> data(12);
    ASSERT_EQ(transaction->Begin(), ESuccess);
    ASSERT_EQ(transaction->Read(data.data(), 12, 0x0500, kBus), ESuccess) << transaction->GetLastErrorMsgString();
    // The registers get their bytes only after the read is queued, as in the engine's attention
    // test, since setting up the device resets them.
    bench_.WriteRegisters(0x0500, Pattern(12, 5));
    ASSERT_EQ(bench_.Control("attn clear").rfind("ok", 0), 0u);
    ASSERT_EQ(transaction->Execute(), ESuccess) << transaction->GetLastErrorMsgString();
    // Enabled only after the plain Execute has dealt with the released attention, so that the
    // response read below answers the assertion that follows.
    ASSERT_EQ(transaction->EnableAttnResponse(1), ESuccess) << transaction->GetLastErrorMsgString();
    ASSERT_EQ(bench_.Control("attn assert").rfind("ok", 0), 0u);
    ASSERT_EQ(transaction->ReadAutoResponse(kTimeout), ESuccess) << transaction->GetLastErrorMsgString();
    EXPECT_EQ(data, Pattern(12, 5));
    EXPECT_EQ(transaction->EnableAttnResponse(0), ESuccess);
}

TEST_F(HidProtocolOnBench, AnAttentionResponseOverManyLinesIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartProtocol(eAttentionLow));
    auto* rmi4 = dynamic_cast<ITplxRmi4Protocol*>(protocol_.get());
    std::unique_ptr<ITplxRmi4Transaction> transaction(rmi4->CreateTransaction());
    ASSERT_EQ(transaction->Begin(), ESuccess);
    std::vector<std::vector<uint8_t>> reads(60, std::vector<uint8_t>(4));
    for (auto& read : reads) ASSERT_EQ(transaction->Read(read.data(), 4, 0x0010, kBus), ESuccess);
    EXPECT_EQ(transaction->EnableAttnResponse(1), EErrorAutoResponseDoesNotSupportPartialTransactions);
    // Sixty reads still go out over several lines and all arrive.
    ASSERT_EQ(transaction->Begin(), ESuccess);
    // The same buffers are queued afresh. The Begin before this dropped the refused batch, so 60
    // reads go out and not 120.
    for (auto& read : reads) ASSERT_EQ(transaction->Read(read.data(), 4, 0x0010, kBus), ESuccess);
    ASSERT_EQ(transaction->Execute(), ESuccess) << transaction->GetLastErrorMsgString();
    for (auto& read : reads) EXPECT_EQ(read, Model(0x0010, 4));
}

}  // namespace
