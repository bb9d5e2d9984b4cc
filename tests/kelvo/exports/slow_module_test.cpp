// A HID module slower than a second, answering every request in order and
// losing none, through the flat functions: once a read gave up on it, a read
// whose time-out spans a few of its round trips gets back in step and returns
// its own registers, and so does a read with no time-out; a read with no
// time-out that starts in step waits for its own answer and asks the module
// once. A module answering in 0.9 s is read as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "flat_call.h"
#include "flat_handle.h"

namespace slow_module_test {

using kelvotest::FlatCall;
using kelvotest::FlatHandle;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCount = 8;
constexpr uint32_t kLongReadMs = 10000;
// A read with no time-out that has not returned by then never will: the test
// destroys the handle, which ends it.
constexpr std::chrono::seconds kUnlimitedBound{30};

// A time-out the module's pace outlasts, so the read gives up before its answer comes.
uint32_t GiveUpMs(uint32_t paceMs) {
    return paceMs > 1000 ? 1000 : paceMs / 3;
}

// The handle reads kCount pattern registers at `address` with no time-out, on a
// thread of its own; the read must return, and with its own registers.
void ReadWithoutTimeOutReturnsItsOwn(FlatHandle& o, uint16_t address) {
    EXPECT_TRUE(kelvotest::ReadOnAThread(o, address, kCount, TIMEOUT_INFINITE, kUnlimitedBound))
        << "a read with no time-out did not return within " << kUnlimitedBound.count() << " s";
}

// What the reads after the give-up are.
enum class Then { kTenSecondReads, kReadWithoutTimeOut };

// In step, the module turns slow; a read gives up; then the reads of `then`
// return their own registers, and so does a read with a time-out after them.
void AfterAGiveUp(const orvane::test::VbenchScenario& scenario, uint32_t paceMs, Then then) {
    SCOPED_TRACE(testing::Message() << paceMs << " ms module");
    FlatHandle o;
    ASSERT_TRUE(o.Open(scenario));
    EXPECT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    ASSERT_EQ(o.bench.Control("hid-slow 0 " + std::to_string(paceMs)), "ok");
    uint8_t gaveUp[kCount];
    ASSERT_EQ(o.Read(kBase + 3, gaveUp, kCount, GiveUpMs(paceMs)), EErrorReadTimeout);
    if (then == Then::kTenSecondReads) {
        EXPECT_TRUE(o.ReadsPattern(kBase + 100, kCount, kLongReadMs));
    } else {
        ReadWithoutTimeOutReturnsItsOwn(o, kBase + 100);
        if (o.handle == nullptr) return;
    }
    EXPECT_TRUE(o.ReadsPattern(kBase + 130, kCount, kLongReadMs));
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAGiveUpOnA900MsModuleReadsWithTenSecondsGetTheirOwnRegisters) {
    AfterAGiveUp(kelvotest::PatternScenario(), 900, Then::kTenSecondReads);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAGiveUpOnA1500MsModuleReadsWithTenSecondsGetTheirOwnRegisters) {
    AfterAGiveUp(kelvotest::PatternScenario(), 1500, Then::kTenSecondReads);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAGiveUpOnA2500MsModuleReadsWithTenSecondsGetTheirOwnRegisters) {
    AfterAGiveUp(kelvotest::PatternScenario(), 2500, Then::kTenSecondReads);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAGiveUpOnA1500MsModuleAReadWithoutTimeOutReturnsItsOwnRegisters) {
    AfterAGiveUp(kelvotest::PatternScenario(), 1500, Then::kReadWithoutTimeOut);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAGiveUpOnA2500MsModuleAReadWithoutTimeOutReturnsItsOwnRegisters) {
    AfterAGiveUp(kelvotest::PatternScenario(), 2500, Then::kReadWithoutTimeOut);
}

// HID over I2C, every data report saying 0 in its count byte: no report tells
// by its length whose answer it is.
KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAGiveUpOnA1500MsCountZeroModuleReadsWithTenSecondsGetTheirOwnRegisters) {
    AfterAGiveUp(kelvotest::CountZeroPatternScenario(), 1500, Then::kTenSecondReads);
}

// A power-off ends another thread's read on the slow module (30); after the
// power-on the answer to that read may still come, and reads with 10 s get
// back in step past it and return their own registers.
KELVO_FLAT_CHILD_TEST(HidSlowModule, AfterAPowerOffEndedAReadOnA1500MsModuleReadsWithTenSecondsGetTheirOwnRegisters) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    ASSERT_EQ(o.bench.Control("hid-slow 0 1500"), "ok");
    {
        std::vector<uint8_t> data(kCount, 0xEE);
        FlatCall reader([&] { return o.Read(kBase + 3, data.data(), kCount, kLongReadMs); });
        // The read's request goes out at once; the power-off comes well before its answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(o.flat->Tplx_PowerOff(o.handle, 0, 200), ESuccess);
        ASSERT_TRUE(reader.Returned(std::chrono::milliseconds(kLongReadMs)));
        EXPECT_EQ(reader.Result(), EErrorInvalidHandle);
    }
    ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, 1000), ESuccess);
    EXPECT_TRUE(o.ReadsPattern(kBase + 100, kCount, kLongReadMs));
    EXPECT_TRUE(o.ReadsPattern(kBase + 130, kCount, kLongReadMs));
    o.flat->Tplx_Destroy(o.handle);
}

// In step, the module turns slower than the library's first wait (its answers
// so far told a quick pace); a read with no time-out, the first at the new
// pace, returns once its own answer comes, having asked for its registers
// once: a register that changes when read loses no value. The catch-up it
// sends meanwhile, one byte longer than it, costs it nothing.
void InStepReadWithoutTimeOut(uint32_t paceMs) {
    SCOPED_TRACE(testing::Message() << paceMs << " ms module");
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    EXPECT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    ASSERT_EQ(o.bench.Control("hid-slow 0 " + std::to_string(paceMs)), "ok");
    const uint16_t address = kBase + 100;
    const std::string transfers = "register-transfers hid:0 " + std::to_string(address);
    ASSERT_EQ(o.bench.Control(transfers), "ok reads=0 writes=0");
    ReadWithoutTimeOutReturnsItsOwn(o, address);
    EXPECT_EQ(o.bench.Control(transfers), "ok reads=1 writes=0");
    if (o.handle != nullptr) o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, InStepAReadWithoutTimeOutOnA900MsModuleAsksForItsRegistersOnce) {
    InStepReadWithoutTimeOut(900);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, InStepAReadWithoutTimeOutOnA1100MsModuleAsksForItsRegistersOnce) {
    InStepReadWithoutTimeOut(1100);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, InStepAReadWithoutTimeOutOnA1500MsModuleAsksForItsRegistersOnce) {
    InStepReadWithoutTimeOut(1500);
}

KELVO_FLAT_CHILD_TEST(HidSlowModule, InStepAReadWithoutTimeOutOnA1900MsModuleAsksForItsRegistersOnce) {
    InStepReadWithoutTimeOut(1900);
}

}  // namespace slow_module_test
