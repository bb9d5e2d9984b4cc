// The ASIC debug protocol: its exact command lines, the listener list (keyed by
// engine and target, safe to change while events are delivered) and the
// protocol object's place in the object model.
#include "tplxapi/debug/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/timing.h"
#include "tests/tplxapi/scripted_bridge.h"
#include "tplxapi/debug/listeners.h"
#include "tplxapi/model/memory_transaction.h"
#include "tplxapi/reply/response.h"

namespace asic_debug_protocol_test {

// Answers every line ok, or with the reply the test sets.
class DebugLines : public ScriptedBridge {
  protected:
    // An empty line is refused. For any other line true is returned even while silent_ is set:
    // nothing is sent back, so the command under test runs into its time-out instead of getting a
    // reply. The lock covers reply_ and silent_, which Silent and Reply change.
    bool Answer(FakeBridge& bridge, const std::string& line) override {
        if (line.empty()) return false;
        std::lock_guard lock(mutex_);
        if (!silent_) bridge.Send(reply_ + "\n");
        return true;
    }
    void Silent() {
        std::lock_guard lock(mutex_);
        silent_ = true;
    }
    void Reply(const std::string& reply) {
        std::lock_guard lock(mutex_);
        reply_ = reply;
    }
    std::string reply_ = "<ok/>";
    bool silent_ = false;
};

// A target object of the given index, as the object model hands protocols one.
class IndexTarget : public ITplxTarget {
  public:
    // Only the index carries information; it is the number the protocols put behind "target=" in
    // their lines. The remaining methods are stubs, and Destroy does nothing because the tests
    // keep these objects on the stack.
    explicit IndexTarget(uint16_t index) : index_(index) {}
    void Destroy() override {}
    EError PowerOn() override { return ESuccess; }
    EError PowerOff() override { return ESuccess; }
    EError SetVoltageLevel(uint32_t, uint32_t) override { return ESuccess; }
    EError ClearVoltageLevel(uint32_t) override { return ESuccess; }
    EError Deconfigure() override { return ESuccess; }
    EError ReadMeasurement(uint32_t, float*, float*, float*) override { return ESuccess; }
    EError Line_SetCallback(TplxLineCallbackStd, void*) override { return ESuccess; }
    EError Line_SetCallback(TplxLineCallback, void*) override { return ESuccess; }
    EError SetTimeout(uint32_t) override { return ESuccess; }
    EError CreateProtocol(ITplxProtocol**, uint32_t) override { return EErrorInvalidParameter; }
    uint16_t GetTargetIndex() override { return index_; }

  private:
    uint16_t index_;
};

// Each case pairs one call with the exact line the bridge must receive for it. The target=1 prefix
// comes from the IndexTarget, not from an argument of the call.
TEST_F(DebugLines, EveryCommandLine) {
    IndexTarget target(1);
    CTplxAsicDebugOverSpi concrete(engine_.get(), &target, 2000);
    ITplxAsicDebugProtocol& debug = concrete;
    struct Case {
        std::function<EError()> call;
        const char* line;
    };
    // Addresses go out in lower-case hex without a prefix and with at least two digits: 0x1A
    // becomes 1a and 5 becomes 05. Index, th and value are decimal, so 0xFFFE becomes th=65534.
    // Optional parts are left out, not sent as defaults: there is no th without a third argument,
    // no type for Reset(2), and no count for Step with one argument.
    const Case cases[] = {
        {[&] { return debug.SetBreakPoint(2, 0x1A); }, "target=1 break index=2 addr=1a"},
        {[&] { return debug.SetBreakPoint(2, 0x1A, 3); }, "target=1 break index=2 addr=1a th=3"},
        {[&] { return debug.SetBreakPoint(0, 5); }, "target=1 break index=0 addr=05"},
        {[&] { return debug.SetBreakPoint(7, 0x1234, 0xFFFE); }, "target=1 break index=7 addr=1234 th=65534"},
        {[&] { return debug.SetWatchPoint(1, 4096); }, "target=1 watch index=1 value=4096"},
        {[&] { return debug.ClearBreakPoint(2); }, "target=1 clear index=2"},
        {[&] { return debug.SetBreakPointOnReset(); }, "target=1 break on=reset"},
        {[&] { return debug.Reset(0); }, "target=1 reset type=command"},
        {[&] { return debug.Reset(1); }, "target=1 reset type=pin"},
        {[&] { return debug.Reset(2); }, "target=1 reset"},
        {[&] { return debug.Step(TIMEOUT_INFINITE); }, "target=1 step"},
        {[&] { return debug.Step(5, 1000); }, "target=1 step count=5"},
        {[&] { return debug.Stop(); }, "target=1 stop"},
        {[&] { return debug.Continue(TIMEOUT_INFINITE); }, "target=1 continue"},
        {[&] { return debug.ConfigureFirmwarePrintf(1, 256, 64, 16, 17); },
         "target=1 printf version=1 addrBuffer=256 bufferSize=64 addrRead=16 addrWrite=17"},
    };
    for (const Case& c : cases) {
        // The call has to finish before LastLine is read, since LastLine gives only the latest
        // line. An ESuccess here also shows that the "<ok/>" reply was accepted.
        EXPECT_EQ(c.call(), ESuccess) << c.line << ": " << engine_->GetLastErrorMsgString();
        EXPECT_EQ(LastLine(), c.line);
    }
    EXPECT_EQ(debug.WaitCPUHaltStatus(0, 0), EErrorNotImplemented);
    EXPECT_EQ(debug.GetType(), 201u);
    EXPECT_EQ(debug.GetTargetIndex(), 1u);
    // The protocol's four option slots take nothing.
    uint32_t value = 0;
    const char* text = nullptr;
    // The types of the arguments pick the overload, so these four lines reach the number and text
    // forms of both SetOption and GetOption.
    EXPECT_EQ(debug.SetOption(0u, 1u, 100u), EErrorInvalidParameter);
    EXPECT_EQ(debug.SetOption(0u, "x", 100u), EErrorInvalidParameter);
    EXPECT_EQ(debug.GetOption(0u, value, 100u), EErrorInvalidParameter);
    EXPECT_EQ(debug.GetOption(0u, text, 100u), EErrorInvalidParameter);
}

// The I2C class names itself as pl=i2c, and ConfigurationLine includes the closing newline. In an
// error reply the decimal err value becomes the returned code unchanged, here 613, while err_msg
// is kept as the engine's last error behind the prefix "Controller Error: ".
TEST_F(DebugLines, ConfigurationLineAndErrorReplies) {
    IndexTarget target(3);
    CTplxAsicDebugOverI2c concrete(engine_.get(), &target, 2000);
    ITplxAsicDebugProtocol& debug = concrete;
    EXPECT_EQ(concrete.ConfigurationLine(), "target=3 config debug pl=i2c\n");
    Reply("<error err=\"613\" err_msg=\"no such index in this asic\"/>");
    EXPECT_EQ(debug.SetBreakPoint(99, 0x10), static_cast<EError>(613));
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "Controller Error: no such index in this asic");
}

TEST_F(DebugLines, StepAndContinueTimeOutsAndTheDefault) {
    IndexTarget target(0);
    CTplxAsicDebugOverI2c debug(engine_.get(), &target, 300);
    Silent();
    // Runs a call that must end in a read time-out and returns the milliseconds it took. The
    // steady clock keeps a change of the system time from distorting the result.
    auto timed = [&](std::function<EError()> call) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(call(), EErrorReadTimeout);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    };
    // The protocol's 300 ms, with room for a loaded machine.
    const auto bound = 300 + orvane::test::kLoadSlack.count();
    // TIMEOUT_INFINITE must not wait for ever here: with a silent bridge the call falls back to
    // the 300 ms given to the constructor. Only an upper bound is checked, as a lower one would
    // say nothing about hanging.
    EXPECT_LT(timed([&] { return debug.Continue(TIMEOUT_INFINITE); }), bound);
    EXPECT_LT(timed([&] { return debug.Step(50); }), bound);
}

// A transaction inherits from its protocol both the target prefix of its command text and the
// time-out, here 1234 ms. A null result pointer is refused with an error code.
TEST_F(DebugLines, MemoryTransactionsForTheTarget) {
    IndexTarget target(2);
    CTplxAsicDebugOverI2c debug(engine_.get(), &target, 1234);
    EXPECT_EQ(debug.CreateMemoryTransaction(nullptr), EErrorInvalidParameter);
    ITplxMemoryTransaction* memory = nullptr;
    ASSERT_EQ(debug.CreateMemoryTransaction(&memory), ESuccess);
    ASSERT_NE(memory, nullptr);
    // CommandText and TimeoutMs are read from the concrete class, so the interface pointer has to
    // be cast down first. The object is still ended through Destroy, not delete.
    auto* concrete = dynamic_cast<CTplxStreamBasedMemoryTransaction*>(memory);
    ASSERT_NE(concrete, nullptr);
    EXPECT_STREQ(concrete->CommandText(), "target=2 mem");
    EXPECT_EQ(concrete->TimeoutMs(), 1234u);
    memory->Destroy();
}

// ---- the listener list -------------------------------------------------------------

struct Heard {
    std::mutex mutex;
    std::vector<std::string> events;
    void Add(std::string text) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(text));
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mutex);
        // Taking empties the list, so each check sees only the events since the previous Take. The
        // later checks for an empty result depend on this.
        return std::exchange(events, {});
    }
};

// Turns an event into a short text such as "t2 s4 pc@16=4660". What data means depends on state: a
// plain number for a halt, otherwise a pointer to a record. The record's contents are copied into
// the text during the call, so no pointer to it is kept.
void Record(uint32_t target, void* context, uint32_t state, uintptr_t data) {
    std::string text = "t" + std::to_string(target) + " s" + std::to_string(state);
    if (state == eAsicDebugEventHalted) text += " r" + std::to_string(data);
    if (state == eAsicDebugEventRegister) {
        const auto* record = reinterpret_cast<const TplxAsicDebugRegisterEvent*>(data);
        text += std::string(" ") + record->name + "@" + std::to_string(record->address) + "=" +
                std::to_string(record->value);
    }
    // This state can come without a record, hence the test of data. The text is built from the
    // record's length and does not rely on a terminating zero.
    if (state == eAsicDebugEventOther && data) {
        const auto* record = reinterpret_cast<const TplxAsicDebugPrintfEvent*>(data);
        text += " " + std::string(reinterpret_cast<const char*>(record->data), record->length);
    }
    static_cast<Heard*>(context)->Add(text);
}

// Builds a halt event whose cause "stepMode" reaches the listener as the number 2, so for target 2
// Record writes "t2 s2 r2".
std::unique_ptr<CRespDebugEvent> Halted(uint32_t target) {
    auto event = std::make_unique<CRespDebugEvent>("halted", "stepMode");
    event->SetTarget(target);
    return event;
}

TEST(AsicDebugListeners, EventsReachTheirEngineAndTarget) {
    CAPI first(nullptr, false);
    CAPI second(nullptr, false);
    IndexTarget two(2), three(3);
    CTplxAsicDebugOverI2c onFirst(&first, &two, 100);
    CTplxAsicDebugOverI2c alsoOnFirst(&first, &three, 100);
    CTplxAsicDebugOverSpi onSecond(&second, &two, 100);
    Heard a, b, c;
    // A null callback is refused, and so is a callback and context pair already registered for
    // this protocol. The same callback with another context is a different listener, which lets
    // Record serve a, b and c.
    EXPECT_FALSE(onFirst.RegisterListener(nullptr, &a));
    EXPECT_TRUE(onFirst.RegisterListener(Record, &a));
    EXPECT_FALSE(onFirst.RegisterListener(Record, &a));  // the same listener twice
    EXPECT_TRUE(alsoOnFirst.RegisterListener(Record, &b));
    EXPECT_TRUE(onSecond.RegisterListener(Record, &c));
    // The count runs over all targets of one engine: a on target 2 and b on target 3. The refused
    // registrations above left nothing behind.
    EXPECT_EQ(AsicDebugListeners::Instance().CountFor(&first), 2u);

    // The list is one instance for the whole process, keyed by the engine's address. Each test
    // therefore removes its listeners before its engine goes out of scope.
    auto& list = AsicDebugListeners::Instance();
    list.Dispatch(&first, *Halted(2));
    // Record prints both numbers in decimal: address 0x10 as 16 and value 0x1234 as 4660.
    CRespDebugRegisterEvent reg("pc", 0x10, 0x1234);
    reg.SetTarget(2);
    list.Dispatch(&first, reg);
    CRespDebugFirmwarePrintfEvent text({'A', 'B', 'C', 'D'});
    text.SetTarget(2);
    list.Dispatch(&first, text);
    CRespDebugEvent running("running", nullptr);
    running.SetTarget(3);
    list.Dispatch(&first, running);
    EXPECT_EQ(a.Take(), (std::vector<std::string>{"t2 s2 r2", "t2 s4 pc@16=4660", "t2 s0 ABCD"}));
    EXPECT_EQ(b.Take(), (std::vector<std::string>{"t3 s1"}));
    EXPECT_TRUE(c.Take().empty());  // same target index, other bridge

    list.Dispatch(&second, *Halted(2));
    EXPECT_EQ(c.Take(), (std::vector<std::string>{"t2 s2 r2"}));
    EXPECT_TRUE(a.Take().empty());

    onFirst.UnregisterListener(Record, &a);
    list.Dispatch(&first, *Halted(2));
    EXPECT_TRUE(a.Take().empty());
    // Registering again after removal works.
    EXPECT_TRUE(onFirst.RegisterListener(Record, &a));
    alsoOnFirst.UnregisterListener(Record, &b);
    onSecond.UnregisterListener(Record, &c);
    // A protocol that goes drops what it registered.
    {
        // No UnregisterListener call follows. The count falls from 1 to 0 merely because the
        // protocol object is destroyed at the end of this block.
        CTplxAsicDebugOverI2c brief(&second, &three, 100);
        EXPECT_TRUE(brief.RegisterListener(Record, &c));
        EXPECT_EQ(list.CountFor(&second), 1u);
    }
    EXPECT_EQ(list.CountFor(&second), 0u);
    onFirst.UnregisterListener(Record, &a);
    EXPECT_EQ(list.CountFor(&first), 0u);
}

struct SelfRemoving {
    CTplxStreamBasedAsicDebugProtocolBase* protocol;
    std::atomic<int> calls{0};
};

// Removes itself while Dispatch is still calling it. Removal from another thread waits for a
// running call, but here that would mean waiting for itself, so the list has to let the calling
// thread through.
void RemoveSelf(uint32_t, void* context, uint32_t, uintptr_t) {
    auto* self = static_cast<SelfRemoving*>(context);
    ++self->calls;
    self->protocol->UnregisterListener(RemoveSelf, self);
    // Registering from inside a listener does not deadlock either.
    self->protocol->RegisterListener(Record, nullptr);
    self->protocol->UnregisterListener(Record, nullptr);
}

TEST(AsicDebugListeners, AListenerMayRemoveItself) {
    CAPI engine(nullptr, false);
    IndexTarget target(0);
    CTplxAsicDebugOverI2c debug(&engine, &target, 100);
    SelfRemoving self{&debug};
    ASSERT_TRUE(debug.RegisterListener(RemoveSelf, &self));
    AsicDebugListeners::Instance().Dispatch(&engine, *Halted(0));
    AsicDebugListeners::Instance().Dispatch(&engine, *Halted(0));
    // Two events were dispatched, but the first call removed the listener, so the second found
    // none.
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(AsicDebugListeners::Instance().CountFor(&engine), 0u);
}

// The listener sets inside once a call has begun, and the test sets gone after removal has
// returned. A call that sees gone, at its start or its end, has outlived its removal and sets
// calledAfterRemoval.
struct Slow {
    std::atomic<bool> inside{false};
    std::atomic<bool> gone{false};
    std::atomic<bool> calledAfterRemoval{false};
};

void SlowListener(uint32_t, void* context, uint32_t, uintptr_t) {
    auto* slow = static_cast<Slow*>(context);
    if (slow->gone) slow->calledAfterRemoval = true;
    slow->inside = true;
    // Holds the call open for 2 ms so that the removal on the other thread is likely to fall in
    // the middle of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (slow->gone) slow->calledAfterRemoval = true;
}

// Events delivered on one thread while another registers and removes: no call
// runs after its removal has returned.
TEST(AsicDebugListeners, RemovalWaitsForTheCallUnderWay) {
    CAPI engine(nullptr, false);
    IndexTarget target(1);
    CTplxAsicDebugOverI2c debug(&engine, &target, 100);
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop) AsicDebugListeners::Instance().Dispatch(&engine, *Halted(1));
    });
    for (int round = 0; round < 20; ++round) {
        // A new object on the stack each round, so a call arriving late would touch memory that is
        // no longer valid. This is why removal has to wait for the call under way.
        Slow slow;
        ASSERT_TRUE(debug.RegisterListener(SlowListener, &slow));
        while (!slow.inside) std::this_thread::yield();
        debug.UnregisterListener(SlowListener, &slow);
        slow.gone = true;
        // Longer than the listener's 2 ms, which gives a call wrongly left running time to reach
        // its second check before the result is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        EXPECT_FALSE(slow.calledAfterRemoval) << round;
    }
    // The thread uses engine and debug, so it must be stopped and joined before they are
    // destroyed.
    stop = true;
    events.join();
}

}  // namespace asic_debug_protocol_test
