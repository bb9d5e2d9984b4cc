// The ASIC debugger and memory against the virtual bench: every bank round
// trips, single and batched; a debug session through the library's flat
// controller functions delivers each event type; the bench's error replies and
// reply faults come back as errors.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/flat_library.h"
#include "support/vbench_process.h"
#include "tplx/tplx_asic_debug.h"
#include "tplx/tplx_descriptor.h"
#include "tplxapi/model/controller.h"
#include "tplxapi/streams/socket/stream.h"

namespace asic_debug_bench_test {

using Words = std::vector<uint16_t>;

// The flat test sets the address through the controller interface by this number, so it has to
// agree with the stream's own option number.
constexpr int kStreamOptionAddress = 13;

// What the listener heard, for a test thread to wait on.
class Events {
  public:
    // Static, so that it can be registered as a plain function; `context` must be the Events
    // object that collects the text. The payload is turned into text here, during the call, so
    // nothing keeps a pointer to event data afterwards.
    static void Listener(uint32_t target, void* context, uint32_t state, uintptr_t data) {
        std::string text = "t" + std::to_string(target);
        switch (state) {
            case eAsicDebugEventRunning: text += " running"; break;
            // `data` is the halt reason itself here, while for registers and printf it is the
            // address of a structure.
            case eAsicDebugEventHalted: text += " halted " + std::to_string(data); break;
            case eAsicDebugEventRegister: {
                const auto* r = reinterpret_cast<const TplxAsicDebugRegisterEvent*>(data);
                char value[32];
                std::snprintf(value, sizeof value, "@%04x=%04x", r->address, r->value);
                text += std::string(" register ") + r->name + value;
                break;
            }
            // Any other state with non-zero data is read as a printf event; with zero data the
            // state number is recorded, so state 3 gives "other 3".
            default: {
                const auto* p = reinterpret_cast<const TplxAsicDebugPrintfEvent*>(data);
                text += p ? " printf " + std::string(reinterpret_cast<const char*>(p->data), p->length)
                          : " other " + std::to_string(state);
            }
        }
        auto* self = static_cast<Events*>(context);
        // The text is complete before the lock is taken, so the lock covers only the shared list
        // and the wake-up.
        std::lock_guard lock(self->mutex_);
        self->heard_.push_back(text);
        self->changed_.notify_all();
    }
    // The next `count` events, or what came within the wait.
    std::vector<std::string> Take(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        // The result of the wait is not used: after a time-out the shorter list is returned, and
        // the caller's comparison shows which events did come.
        changed_.wait_for(lock, wait, [&] { return heard_.size() >= count; });
        std::vector<std::string> out(heard_.begin(), heard_.begin() + std::min(count, heard_.size()));
        // Only what is handed out is removed. Later events stay queued, so a test has to take the
        // ones it does not check before it looks for the next group.
        heard_.erase(heard_.begin(), heard_.begin() + static_cast<long>(out.size()));
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> heard_;
};

// An object-model controller on the bench's bridge with an ASIC debugger
// configured on target 1.
class AsicOnBench : public ::testing::Test {
  protected:
    // The order matters: the address is set before Connect, the target needs a connected
    // controller, and the protocol is configured before a memory transaction is made from it.
    void SetUp() override {
        ASSERT_TRUE(bench_.Start(orvane::test::VbenchScenario{})) << bench_.error();
        auto stream = std::make_unique<CTplxOverSocket>();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // release() gives up the fixture's hold on the stream; from here it is reached through the
        // controller only.
        controller_ = std::make_unique<CTplxStreamBasedController>(stream.release(), true);
        ASSERT_EQ(controller_->Connect(), ESuccess) << controller_->GetErrorString();
        ITplxTarget* target = nullptr;
        ASSERT_EQ(controller_->CreateTarget(&target, 1), ESuccess);
        target_.reset(target);
        ITplxProtocol* made = nullptr;
        ASSERT_EQ(target_->CreateProtocol(&made, 200), ESuccess);
        protocol_.reset(made);
        // The same object as protocol_, seen through its debug interface. protocol_ owns it, so
        // debug_ must not be deleted and is no longer valid once protocol_ is reset.
        debug_ = dynamic_cast<ITplxAsicDebugProtocol*>(made);
        ASSERT_NE(debug_, nullptr);
        ASSERT_EQ(protocol_->Configure(), ESuccess) << Error();
        ITplxMemoryTransaction* memory = nullptr;
        ASSERT_EQ(debug_->CreateMemoryTransaction(&memory), ESuccess);
        memory_.reset(memory);
    }
    // Takes things down in the reverse order of their making, each object before the one that
    // created it. GoogleTest also calls this after a fatal failure in SetUp, when some pointers
    // are still empty and reset() does nothing.
    void TearDown() override {
        memory_.reset();
        protocol_.reset();
        target_.reset();
        controller_.reset();
    }
    std::string Error() { return controller_->GetErrorString(); }
    // Asks the bench for the words directly, past the library, so that a write and a read that are
    // wrong in the same way cannot hide each other. The address goes out in hex, the count in
    // decimal.
    std::string BenchRead(const std::string& bank, uint16_t address, uint32_t count) {
        char command[64];
        std::snprintf(command, sizeof command, "asic-read 0:1 %s %x %u", bank.c_str(), address, count);
        return bench_.Control(command);
    }

    // Declared first and so destroyed last: the bench process outlives the controller connected to
    // it.
    orvane::test::VbenchProcess bench_;
    std::unique_ptr<CTplxStreamBasedController> controller_;
    std::unique_ptr<ITplxTarget> target_;
    std::unique_ptr<ITplxProtocol> protocol_;
    ITplxAsicDebugProtocol* debug_ = nullptr;
    std::unique_ptr<ITplxMemoryTransaction> memory_;
};

TEST_F(AsicOnBench, EveryBankRoundTripsSingleAndBatched) {
    // The index is the bank number given to SetBank and the name is what the bench calls that
    // bank, so the order of this list must follow the bank numbers.
    const char* const names[] = {"data", "program", "cpu", "debug", "dcs", "cache", "cachetag"};
    for (uint32_t bank = 0; bank < 7; ++bank) {
        SCOPED_TRACE(names[bank]);
        // The eight words used cover 4 to 11, which fits even the cpu bank with its 16 registers.
        const uint16_t base = 4;
        // One line: a batch write, a single write, a masked write, a fill, and reads of all of it.
        const Words batch = {static_cast<uint16_t>(0x1100 + bank), 0xA0B0, 0x0102};
        ASSERT_EQ(memory_->Begin(0, 1), ESuccess);
        ASSERT_EQ(memory_->SetBank(bank), ESuccess);
        ASSERT_EQ(memory_->Write(base, batch.data(), 3), ESuccess);
        ASSERT_EQ(memory_->Write(base + 3, uint16_t{0xBEEF}), ESuccess);
        ASSERT_EQ(memory_->Fill(base + 4, 0x5A5A, 4), ESuccess);
        // Must come after the fill it changes. Only bits in the mask 0x0F0F are replaced: (0x5A5A
        // & 0xF0F0) | (0x00FF & 0x0F0F) = 0x5050 | 0x000F = 0x505F, the sixth word of `back`.
        ASSERT_EQ(memory_->Write(base + 5, uint16_t{0x00FF}, uint16_t{0x0F0F}), ESuccess);
        Words back(8, 0x7777);
        uint16_t single = 0;
        // The results are looked at only after Execute, so the buffers handed over here have to
        // live until then.
        ASSERT_EQ(memory_->Read(base, back.data(), 8), ESuccess);
        ASSERT_EQ(memory_->Read(base + 3, &single), ESuccess);
        ASSERT_EQ(memory_->Execute(), ESuccess) << Error();
        EXPECT_EQ(back, (Words{batch[0], 0xA0B0, 0x0102, 0xBEEF, 0x5A5A, 0x505F, 0x5A5A, 0x5A5A}));
        EXPECT_EQ(single, 0xBEEF);
        char expected[32];
        // The first word differs by bank, so data landing in the wrong bank shows: bank 2 must
        // read "ok 1102A0B00102".
        std::snprintf(expected, sizeof expected, "ok %04XA0B00102", batch[0]);
        EXPECT_EQ(BenchRead(names[bank], base, 3), expected);
    }
    // The last word of the largest bank, and a large batch in one line.
    Words big(0x1000);
    // The largest value is 4095 * 7 = 28665, below 65536, so no two words are equal and a shifted
    // or repeated part would be noticed.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint16_t>(i * 7);
    ASSERT_EQ(memory_->Begin(), ESuccess);
    // 0x1000 words from 0xF000 end exactly at 0xFFFF, the last address a 16-bit address can name.
    ASSERT_EQ(memory_->Write(0xF000, big.data(), 0x1000), ESuccess);
    ASSERT_EQ(memory_->Execute(), ESuccess) << Error();
    Words back(0x1000);
    ASSERT_EQ(memory_->Begin(), ESuccess);
    ASSERT_EQ(memory_->Read(0xF000, back.data(), 0x1000), ESuccess);
    ASSERT_EQ(memory_->Execute(), ESuccess) << Error();
    EXPECT_EQ(back, big);
}

TEST_F(AsicOnBench, BankLimitsAndBridgeErrors) {
    // The cpu bank holds 16 registers: the bridge refuses a step past them.
    uint16_t word = 0;
    ASSERT_EQ(memory_->Begin(), ESuccess);
    ASSERT_EQ(memory_->SetBank(eMemoryBankCpu), ESuccess);
    // Valid registers are 0 to 15, so 0x10 is the first one past them. Queuing the step succeeds;
    // the refusal comes with Execute.
    ASSERT_EQ(memory_->Read(0x10, &word), ESuccess);
    EXPECT_EQ(memory_->Execute(), static_cast<EError>(400));
    // Registers only hold still while the CPU is halted.
    ASSERT_EQ(debug_->Continue(), ESuccess) << Error();
    ASSERT_EQ(memory_->Begin(), ESuccess);
    ASSERT_EQ(memory_->SetBank(eMemoryBankCpu), ESuccess);
    ASSERT_EQ(memory_->Read(0, &word), ESuccess);
    EXPECT_EQ(memory_->Execute(), static_cast<EError>(600));
    EXPECT_EQ(Error(), "Controller Error: debug mode not entered");
    EXPECT_EQ(debug_->Step(), static_cast<EError>(600));
    EXPECT_EQ(debug_->SetBreakPoint(8, 0x10), static_cast<EError>(613));
}

TEST_F(AsicOnBench, ReplyFaultsAreErrors) {
    struct Case {
        const char* fault;
        EError result;
    };
    // Faults in the shape of the reply map to the library's own error codes, while error numbers
    // sent by the bridge, 602 and 606, come through unchanged.
    const Case cases[] = {{"short", EErrorResponsePacket}, {"extra", EErrorResponsePacket},
                          {"missing", EErrorNoElements},   {"mismatch", EErrorResponsePacket},
                          {"element-err 602", static_cast<EError>(602)}, {"err 606", static_cast<EError>(606)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(bench_.Control(std::string("asic-fault 0:1 ") + c.fault), "ok");
        // Three words for a read of two: the third is a guard that must keep 0x7777 whatever the
        // reply holds, the "extra" case included.
        Words back(3, 0x7777);
        const Words source = {1, 2};
        ASSERT_EQ(memory_->Begin(), ESuccess);
        ASSERT_EQ(memory_->Read(0, back.data(), 2), ESuccess);
        ASSERT_EQ(memory_->Write(8, source.data(), 2), ESuccess);
        EXPECT_EQ(memory_->Execute(), c.result);
        EXPECT_EQ(back[2], 0x7777);
    }
    // The same fault on a plain debug command, outside a memory transaction. It is then switched
    // off explicitly, so that the second Stop shows the debugger still works after the failures.
    ASSERT_EQ(bench_.Control("asic-fault 0:1 err 606"), "ok");
    EXPECT_EQ(debug_->Stop(), static_cast<EError>(606));
    ASSERT_EQ(bench_.Control("asic-fault 0:1 none"), "ok");
    EXPECT_EQ(debug_->Stop(), ESuccess);
}

TEST(AsicDebugFlat, DebugSessionDeliversEveryEventType) {
    orvane::test::FlatLibrary lib("libTplxApi.so");
    ASSERT_TRUE(lib.loaded()) << dlerror();
    // Functions are looked up by name at run time; decltype takes their types from the header, so
    // the pointers follow its declarations.
    auto* create = lib.Get<decltype(TplxController_CreateByTplxType)>("TplxController_CreateByTplxType");
    auto* destroy = lib.Get<decltype(TplxController_Destroy)>("TplxController_Destroy");
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(orvane::test::VbenchScenario{})) << bench.error();

    ITplxController* controller = nullptr;
    ASSERT_EQ(create(eTplxConnectionSocket, &controller), ESuccess);
    const std::string address = "127.0.0.1:" + std::to_string(bench.port());
    ASSERT_EQ(controller->SetStreamOptionAsString(kStreamOptionAddress, address.c_str()), ESuccess);
    ASSERT_EQ(controller->Connect(), ESuccess) << controller->GetErrorString();
    ITplxTarget* target = nullptr;
    ASSERT_EQ(controller->CreateTarget(&target, 2), ESuccess);
    ITplxProtocol* protocol = nullptr;
    ASSERT_EQ(target->CreateProtocol(&protocol, 201), ESuccess);
    // The object was made inside the loaded library, so this cast works only if the library and
    // the test agree on the interface's type information.
    auto* debug = dynamic_cast<ITplxAsicDebugProtocol*>(protocol);
    ASSERT_NE(debug, nullptr);
    ASSERT_EQ(protocol->Configure(), ESuccess) << controller->GetErrorString();
    ITplxMemoryTransaction* memory = nullptr;
    ASSERT_EQ(debug->CreateMemoryTransaction(&memory), ESuccess);

    // Registered by address, so it has to outlive the registration, which ends with
    // UnregisterListener below.
    Events events;
    ASSERT_TRUE(debug->RegisterListener(&Events::Listener, &events));
    ASSERT_EQ(debug->SetBreakPoint(0, 0x40), ESuccess) << controller->GetErrorString();
    ASSERT_EQ(debug->SetWatchPoint(0, 0x100), ESuccess);
    // The firmware's printf buffer at 0x200 (8 bytes), read and write indexes at 0x10 and 0x11:
    // "hi" waits in it.
    ASSERT_EQ(debug->ConfigureFirmwarePrintf(1, 0x200, 8, 0x10, 0x11), ESuccess);
    // One word carries two characters, high byte first: 0x68 is 'h' and 0x69 is 'i'. The indexes
    // count characters, so read 0 and write 2 leave two waiting.
    const Words setup = {0x6869};
    ASSERT_EQ(memory->Begin(), ESuccess);
    ASSERT_EQ(memory->Write(0x200, setup.data(), 1), ESuccess);
    ASSERT_EQ(memory->Write(0x10, uint16_t{0}), ESuccess);
    ASSERT_EQ(memory->Write(0x11, uint16_t{2}), ESuccess);
    // The word watched by watchpoint 0; its value comes back as "watch0@0100=cafe" when the CPU
    // halts.
    ASSERT_EQ(memory->Write(0x100, uint16_t{0xCAFE}), ESuccess);
    ASSERT_EQ(memory->Execute(), ESuccess) << controller->GetErrorString();

    // Run to the breakpoint.
    ASSERT_EQ(debug->Continue(), ESuccess) << controller->GetErrorString();
    // One Continue gives the run, the halt with its reason, the program counter, the watched word
    // and the waiting printf text, in this order.
    EXPECT_EQ(events.Take(5), (std::vector<std::string>{"t2 running", "t2 halted 3", "t2 register pc@0000=0040",
                                                          "t2 register watch0@0100=cafe", "t2 printf hi"}));
    // Read the registers while halted.
    uint16_t registers[3] = {};
    ASSERT_EQ(memory->Begin(), ESuccess);
    ASSERT_EQ(memory->SetBank(eMemoryBankCpu), ESuccess);
    ASSERT_EQ(memory->Read(0, registers, 3), ESuccess);
    ASSERT_EQ(memory->Execute(), ESuccess) << controller->GetErrorString();
    EXPECT_EQ(registers[0], 0x40);  // pc
    EXPECT_EQ(registers[2], 0x40);  // instructions run

    // A step from 0x40 ends at 0x41. It reports no "running", and the watched word is sent again
    // although it has not changed.
    ASSERT_EQ(debug->Step(), ESuccess);
    EXPECT_EQ(events.Take(3), (std::vector<std::string>{"t2 halted 2", "t2 register pc@0000=0041",
                                                          "t2 register watch0@0100=cafe"}));
    // Four steps in one call give a single halt, not four. The two register events that follow it
    // are taken unchecked, so that the next Take begins with "running".
    ASSERT_EQ(debug->Step(4, TIMEOUT_INFINITE), ESuccess);
    EXPECT_EQ(events.Take(1), (std::vector<std::string>{"t2 halted 2"}));
    events.Take(2);

    ASSERT_EQ(debug->ClearBreakPoint(0), ESuccess);
    ASSERT_EQ(debug->Continue(), ESuccess);  // nothing stops it now
    EXPECT_EQ(events.Take(1), (std::vector<std::string>{"t2 running"}));
    ASSERT_EQ(debug->Stop(), ESuccess);
    EXPECT_EQ(events.Take(1), (std::vector<std::string>{"t2 halted 1"}));
    // How far the CPU ran before Stop depends on timing, so the program counter in these two
    // events is not compared.
    events.Take(2);

    ASSERT_EQ(debug->SetBreakPointOnReset(), ESuccess);
    ASSERT_EQ(debug->Reset(0), ESuccess);
    EXPECT_EQ(events.Take(2), (std::vector<std::string>{"t2 halted 4", "t2 register pc@0000=0000"}));
    // The third event of this halt is the watched word; left queued, it would be taken for the
    // disconnect event below.
    events.Take(1);
    // A disconnect event the bridge sends reaches the listener too; after removal nothing does.
    ASSERT_TRUE(bench.SendUnsolicited("<debug target=\"2\" event=\"disconnected\"/>"));
    EXPECT_EQ(events.Take(1), (std::vector<std::string>{"t2 other 3"}));
    // Takes the same function and context pair that was registered.
    debug->UnregisterListener(&Events::Listener, &events);
    // The step itself still happens, as the bench's pc=0001 shows below; only its events no longer
    // reach the listener.
    ASSERT_EQ(debug->Step(), ESuccess);
    // Proving silence means sitting out the whole wait, hence 300 ms in place of the default five
    // seconds.
    EXPECT_TRUE(events.Take(1, std::chrono::milliseconds(300)).empty());
    // rfind at position 0 returns 0 only if the reply starts with this text, so whatever follows
    // it is ignored. The watchpoint is still set, while the cleared breakpoint is gone.
    EXPECT_EQ(bench.Control("asic 0:2").rfind("ok state=halted pc=0001 breakpoints=none watches=0:0100", 0), 0u)
        << bench.Control("asic 0:2");

    // Each object goes before its maker and in its own way: the protocol by delete, the controller
    // through the library's destroy function, which matches the create call that made it.
    memory->Destroy();
    delete protocol;
    target->Destroy();
    destroy(controller);
}

}  // namespace asic_debug_bench_test

namespace asic_debug_bench_test {

// Two bridges with a debugger on the same target index: each bridge's events reach only the
// listeners registered through it.
TEST(AsicDebugTwoBridges, EventsStayWithTheirBridge) {
    orvane::test::VbenchScenario scenario;
    scenario.bridges.push_back(orvane::test::VbenchBridge{});
    // A serial number of its own, so that the two bridges can be told apart.
    scenario.bridges[1].serial_number = 5678;
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();

    // Members are destroyed from the last to the first, so `events` goes before the protocol that
    // may still call into it. That is why the listeners are removed at the end of the test.
    struct Side {
        std::unique_ptr<CTplxStreamBasedController> controller;
        std::unique_ptr<ITplxTarget> target;
        std::unique_ptr<ITplxProtocol> protocol;
        Events events;
    };
    Side sides[2];
    for (size_t i = 0; i < 2; ++i) {
        auto stream = std::make_unique<CTplxOverSocket>();
        const std::string address = "127.0.0.1:" + std::to_string(bench.port(i));
        stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        sides[i].controller = std::make_unique<CTplxStreamBasedController>(stream.release(), true);
        ASSERT_EQ(sides[i].controller->Connect(), ESuccess) << sides[i].controller->GetErrorString();
        ITplxTarget* target = nullptr;
        // Both sides use target 1 on purpose: a dispatch by target index alone would deliver
        // events to both listeners.
        ASSERT_EQ(sides[i].controller->CreateTarget(&target, 1), ESuccess);
        sides[i].target.reset(target);
        ITplxProtocol* made = nullptr;
        ASSERT_EQ(target->CreateProtocol(&made, 200), ESuccess);
        sides[i].protocol.reset(made);
        ASSERT_EQ(made->Configure(), ESuccess);
        ASSERT_TRUE(dynamic_cast<ITplxAsicDebugProtocol*>(made)->RegisterListener(&Events::Listener,
                                                                                   &sides[i].events));
    }
    // Only the second bridge steps. No watchpoint is set here, so a halt brings two events, not
    // three.
    ASSERT_EQ(dynamic_cast<ITplxAsicDebugProtocol*>(sides[1].protocol.get())->Step(), ESuccess);
    EXPECT_EQ(sides[1].events.Take(2), (std::vector<std::string>{"t1 halted 2", "t1 register pc@0000=0001"}));
    ASSERT_EQ(bench.Control("send-to 0 <debug target=\"1\" event=\"running\"/>"), "ok");
    // Had the step's events reached this side as well, they would be queued ahead of "running" and
    // this comparison would fail.
    EXPECT_EQ(sides[0].events.Take(1), (std::vector<std::string>{"t1 running"}));
    // Nothing more may arrive on either side: one event sent by bridge 0 is heard once, and not by
    // the listener on the other bridge.
    EXPECT_TRUE(sides[0].events.Take(1, std::chrono::milliseconds(300)).empty());
    EXPECT_TRUE(sides[1].events.Take(1, std::chrono::milliseconds(300)).empty());
    for (auto& side : sides) {
        dynamic_cast<ITplxAsicDebugProtocol*>(side.protocol.get())->UnregisterListener(&Events::Listener,
                                                                                        &side.events);
    }
}

}  // namespace asic_debug_bench_test
