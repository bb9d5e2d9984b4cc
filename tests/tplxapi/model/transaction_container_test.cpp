#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/model/transaction_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tplxapi/model/factories.h"
#include "tplxapi/model/smbus_transaction.h"
#include "tplxapi/model/transaction_container_unconfigured.h"

namespace transaction_container_test {

// Records every call and answers with values that show where they came from.
class RecordingTransaction final : public ITplxRmiTransaction {
  public:
    // The counter is optional and must outlive the object, because the destructor writes to it.
    explicit RecordingTransaction(std::atomic<int>* deleted = nullptr) : deleted_(deleted) {}
    ~RecordingTransaction() {
        if (deleted_) ++*deleted_;
    }

    // The EError results are 100 plus the method's place in this class, from Setup at 100 to
    // SetDelay at 115. The numbers 110 to 112 are left out because those three methods return
    // other types. A call forwarded to the wrong method would thus return the wrong number.
    EError Setup(uint32_t flags, uint16_t target, uint16_t bus, uint16_t reg, uint32_t timeout) override {
        return Note("Setup " + std::to_string(flags) + " " + std::to_string(target) + " " +
                        std::to_string(bus) + " " + std::to_string(reg) + " " + std::to_string(timeout),
                    static_cast<EError>(100));
    }
    EError Begin() override { return Note("Begin", static_cast<EError>(101)); }
    EError Read2(uint8_t* d, uint32_t c, uint16_t r, uint16_t i) override {
        return Note("Read2" + Args(d, c, r, i), static_cast<EError>(102));
    }
    EError Read3(uint8_t* d, uint32_t c, uint16_t r, uint16_t i) override {
        return Note("Read3" + Args(d, c, r, i), static_cast<EError>(103));
    }
    EError Read(uint8_t* d, uint32_t c, uint8_t r, uint16_t i) override {
        return Note("Read" + Args(d, c, r, i), static_cast<EError>(104));
    }
    EError Write2(uint8_t* d, uint32_t c, uint16_t r, uint16_t b) override {
        return Note("Write2" + Args(d, c, r, b), static_cast<EError>(105));
    }
    EError Write3(uint8_t* d, uint32_t c, uint16_t r, uint16_t b) override {
        return Note("Write3" + Args(d, c, r, b), static_cast<EError>(106));
    }
    EError Write(uint8_t* d, uint32_t c, uint8_t r, uint16_t b) override {
        return Note("Write" + Args(d, c, r, b), static_cast<EError>(107));
    }
    EError WriteBusAddress(uint16_t b) override {
        return Note("WriteBusAddress " + std::to_string(b), static_cast<EError>(108));
    }
    EError Execute() override { return Note("Execute", static_cast<EError>(109)); }
    // The log entry leaves out the step, so the result carries it: step 5 must come back as 1005.
    // The comma operator logs first and then yields the value.
    uint32_t GetBytesRead(uint32_t step) override {
        return Note("GetBytesRead", static_cast<EError>(0)), step + 1000;
    }
    uint8_t* GetData(uint32_t step) override {
        Note("GetData", ESuccess);
        // Only step 3 gives a pointer, so getting data_ back proves that the step arrived intact.
        return step == 3 ? data_ : nullptr;
    }
    uint32_t GetStatusCode() override { return Note("GetStatusCode", ESuccess), 0x55; }
    EError WaitOn(bool high) override {
        return Note(high ? "WaitOn 1" : "WaitOn 0", static_cast<EError>(113));
    }
    EError SetWaitOnTimeout(uint32_t ms) override {
        return Note("SetWaitOnTimeout " + std::to_string(ms), static_cast<EError>(114));
    }
    EError SetDelay(uint32_t d) override {
        return Note("SetDelay " + std::to_string(d), static_cast<EError>(115));
    }

    std::vector<std::string> calls;
    // Only its address matters, as the value GetData returns.
    uint8_t data_[1] = {};

  private:
    // Logs whether the buffer is null rather than its address, which changes from run to run and
    // could not be put in an expected string.
    static std::string Args(uint8_t* d, uint32_t c, uint32_t r, uint32_t x) {
        return std::string(d ? " data " : " null ") + std::to_string(c) + " " + std::to_string(r) + " " +
               std::to_string(x);
    }
    // Logs the call and passes the result through, so that each method can record and return in
    // one expression.
    EError Note(std::string call, EError result) {
        calls.push_back(std::move(call));
        return result;
    }
    std::atomic<int>* deleted_;
};

TEST(TransactionContainer, ForwardsEverySlotUnchanged) {
    // The container takes ownership, but the raw pointer stays usable for checks as long as the
    // container lives and does not replace it.
    auto* inner = new RecordingTransaction();
    CTplxTransactionContainer container(OwnRmiTransaction(inner));
    // Calling through the interface makes sure the container's overrides are what is tested.
    ITplxRmiTransaction& t = container;
    uint8_t data[4];
    EXPECT_EQ(t.Setup(7, 2, 0x2C, 0x10, 500), static_cast<EError>(100));
    EXPECT_EQ(t.Begin(), static_cast<EError>(101));
    EXPECT_EQ(t.Read2(data, 4, 0x1234, 9), static_cast<EError>(102));
    // A null buffer with length 0 must pass through as it is; the container does not check
    // arguments.
    EXPECT_EQ(t.Read3(nullptr, 0, 0xFFFF, 1), static_cast<EError>(103));
    EXPECT_EQ(t.Read(data, 1, 0x12, 2), static_cast<EError>(104));
    EXPECT_EQ(t.Write2(data, 2, 0x20, 0x2C), static_cast<EError>(105));
    EXPECT_EQ(t.Write3(data, 3, 0x21, 0x2D), static_cast<EError>(106));
    EXPECT_EQ(t.Write(data, 4, 0x22, 0x2E), static_cast<EError>(107));
    EXPECT_EQ(t.WriteBusAddress(0x70), static_cast<EError>(108));
    EXPECT_EQ(t.Execute(), static_cast<EError>(109));
    EXPECT_EQ(t.GetBytesRead(5), 1005u);
    EXPECT_EQ(t.GetData(3), inner->data_);
    EXPECT_EQ(t.GetStatusCode(), 0x55u);
    EXPECT_EQ(t.WaitOn(true), static_cast<EError>(113));
    EXPECT_EQ(t.SetWaitOnTimeout(250), static_cast<EError>(114));
    EXPECT_EQ(t.SetDelay(3), static_cast<EError>(115));
    // The log is in decimal, so 0x2C appears as 44, 0x1234 as 4660 and 0x70 as 112. Comparing the
    // whole list also catches extra, missing or reordered calls.
    const std::vector<std::string> expected = {
        "Setup 7 2 44 16 500",  "Begin",
        "Read2 data 4 4660 9",  "Read3 null 0 65535 1",
        "Read data 1 18 2",     "Write2 data 2 32 44",
        "Write3 data 3 33 45",  "Write data 4 34 46",
        "WriteBusAddress 112",  "Execute",
        "GetBytesRead",         "GetData",
        "GetStatusCode",        "WaitOn 1",
        "SetWaitOnTimeout 250", "SetDelay 3",
    };
    EXPECT_EQ(inner->calls, expected);
}

TEST(TransactionContainer, IsNeverEmpty) {
    // Given a null pointer, the container puts in a transaction that answers "not configured", so
    // forwarding never meets a null inner object.
    CTplxTransactionContainer container(RmiTransactionPtr{});
    ASSERT_NE(container.Inner(), nullptr);
    EXPECT_EQ(container.Execute(), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(container.GetData(0), nullptr);
}

TEST(TransactionContainer, ReleasingItDeletesTheInner) {
    std::atomic<int> deleted{0};
    { CTplxTransactionContainer container(OwnRmiTransaction(new RecordingTransaction(&deleted))); }
    // The container lived only inside the braces above, so its destructor has already run here.
    EXPECT_EQ(deleted, 1);
}

// What Retarget does with an inner transaction of the old kind.
enum class Outcome { kKeep, kKeepAndSetUp, kReplace };

// One old and new kind pair, with what Retarget must do to the inner transaction.
struct RetargetCase {
    uint32_t oldKind;
    uint32_t newKind;
    Outcome outcome;
};

// Builds all 72 pairs of 8 old and 9 new kinds. Kinds 2, 3, 4 and 11 form one group that shares a
// transaction class. Going from 2 to 3, or from 2 to 2, keeps the object and sets it up again; 0
// to 2 replaces it; 1 to 1 and 12 to 12 leave it alone. An old kind of 200, or a new kind of 0, 5
// or 200, changes nothing.
std::vector<RetargetCase> RetargetTable() {
    const uint32_t olds[] = {0, 1, 2, 3, 4, 11, 12, 200};
    const uint32_t news[] = {0, 1, 2, 3, 4, 11, 12, 5, 200};
    auto i2cLike = [](uint32_t k) { return k == 2 || k == 3 || k == 4 || k == 11; };
    std::vector<RetargetCase> cases;
    for (uint32_t o : olds) {
        for (uint32_t n : news) {
            Outcome outcome = Outcome::kKeep;
            // Kind 200 is the only old kind outside the table, and it keeps the default kKeep
            // whatever the new kind is.
            const bool tableOld = o == 0 || o == 1 || i2cLike(o) || o == 12;
            // The three conditions on the new kind exclude each other, so at most one of these
            // lines changes the outcome.
            if (tableOld && n == 1) outcome = o == 1 ? Outcome::kKeep : Outcome::kReplace;
            if (tableOld && i2cLike(n)) outcome = i2cLike(o) ? Outcome::kKeepAndSetUp : Outcome::kReplace;
            if (tableOld && n == 12) outcome = o == 12 ? Outcome::kKeep : Outcome::kReplace;
            cases.push_back({o, n, outcome});
        }
    }
    return cases;
}

class RetargetRule : public ::testing::TestWithParam<RetargetCase> {};

TEST_P(RetargetRule, FollowsTheReplacementTable) {
    const RetargetCase& c = GetParam();
    // Declared before the container so that it still exists when the container's destructor
    // deletes the inner object.
    std::atomic<int> deleted{0};
    auto* inner = new RecordingTransaction(&deleted);
    // The same recording class serves for every old kind, since the decision rests on the kinds
    // passed in and not on the inner object's class.
    CTplxTransactionContainer container(OwnRmiTransaction(inner));
    EXPECT_EQ(container.Retarget(c.oldKind, c.newKind, nullptr, 0x80000000u, 3, 1500), ESuccess);
    switch (c.outcome) {
        case Outcome::kKeep:
            EXPECT_EQ(deleted, 0);
            EXPECT_TRUE(inner->calls.empty());
            break;
        case Outcome::kKeepAndSetUp:
            EXPECT_EQ(deleted, 0);
            // The flags 0x80000000 print as 2147483648, followed by target 3, bus address and
            // register both 0xFFFF, and the timeout 1500.
            EXPECT_EQ(inner->calls, std::vector<std::string>{"Setup 2147483648 3 65535 65535 1500"});
            break;
        case Outcome::kReplace: {
            // The old object is gone by the time Retarget returns, so inner dangles in this branch
            // and must not be read.
            EXPECT_EQ(deleted, 1);
            // Kind 1 has the SMBus transaction.
            if (c.newKind == 1) {
                auto* smbus = dynamic_cast<CTplxStreamBasedSmbusTransaction*>(container.Inner());
                ASSERT_NE(smbus, nullptr);
                // The new object already carries the target index given to Retarget, without a
                // separate Setup call.
                EXPECT_STREQ(smbus->CommandText(), "target=3 rmi");
                EXPECT_EQ(smbus->Flags(), 0x80000000u);
                break;
            }
            // Kind 12 has the HID transaction, which speaks HID reports only.
            if (c.newKind == 12) {
                auto* hid = dynamic_cast<CTplxStreamBasedHidTransaction*>(container.Inner());
                ASSERT_NE(hid, nullptr);
                EXPECT_STREQ(hid->CommandText(), "target=3 rmi");
                break;
            }
            // The I2C-like kinds get the plain RMI transaction.
            auto* made = dynamic_cast<CTplxRmiTransaction*>(container.Inner());
            ASSERT_NE(made, nullptr);
            EXPECT_STREQ(made->CommandText(), "target=3 rmi");
            EXPECT_EQ(made->Flags(), 0x80000000u);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TransactionContainer, RetargetRule, ::testing::ValuesIn(RetargetTable()),
                         [](const auto& info) {
                             // Gives names such as From2To3, which are unique because no pair
                             // occurs twice.
                             return "From" + std::to_string(info.param.oldKind) + "To" +
                                    std::to_string(info.param.newKind);
                         });

TEST(TransactionContainer, RetargetToKindZeroNeverLeavesTheConfiguredOne) {
    TransactionContainerPtr container;
    ASSERT_EQ(MakeEngineTransaction(&container, 2, nullptr), ESuccess);
    ITplxRmiTransaction* before = container->Inner();
    // Kind 0 as the new kind is accepted but does nothing, so a configured transaction cannot be
    // turned back into the unconfigured one this way.
    EXPECT_EQ(container->Retarget(2, 0, nullptr, 0, 0, 1000), ESuccess);
    EXPECT_EQ(container->Inner(), before);
}

TEST(TransactionContainer, SwitchesOfTheDocumentedExample) {
    TransactionContainerPtr container;
    ASSERT_EQ(MakeEngineTransaction(&container, 0, nullptr), ESuccess);
    EXPECT_EQ(container->Execute(), EErrorTplxControllerNotConfigured);
    // Unconfigured -> I2C: a fresh RMI transaction.
    ASSERT_EQ(container->Retarget(0, 2, nullptr, 0x80000000u, 0, 1000), ESuccess);
    auto* i2c = dynamic_cast<CTplxRmiTransaction*>(container->Inner());
    ASSERT_NE(i2c, nullptr);
    uint8_t data[2];
    // Queues one step so that the step count of 0 at the end shows a real reset.
    ASSERT_EQ(container->Read2(data, 1, 0x10, 0), ESuccess);
    // I2C -> SPI keeps the object and drops its queued steps.
    ASSERT_EQ(container->Retarget(2, 3, nullptr, 0x6, 1, 1000), ESuccess);
    // i2c was fetched before this switch and may still be used, because a switch within the
    // I2C-like group keeps the object.
    EXPECT_EQ(container->Inner(), i2c);
    EXPECT_STREQ(i2c->CommandText(), "target=1 rmi");
    EXPECT_EQ(i2c->StepCount(), 0u);
}

// A creator for kind 1 that always runs out of memory.
RmiTransactionPtr NoMemory(CAPI*, const EngineTransactionArgs&) {
    // Retarget reports a null result from a creator as EErrorNotEnoughMem.
    return nullptr;
}

TEST(TransactionContainer, FailedReplacementLeavesTheUnconfiguredTransaction) {
    // The creator is registered by kind and not for one container, so it also applies to
    // containers made elsewhere until it is taken out.
    RegisterEngineTransaction(kTransactionKindSmbus, NoMemory);
    TransactionContainerPtr container;
    ASSERT_EQ(MakeEngineTransaction(&container, 2, nullptr), ESuccess);
    // A failure of this EXPECT does not end the test, so the creator below is still unregistered.
    EXPECT_EQ(container->Retarget(2, 1, nullptr, 0, 0, 1000), EErrorNotEnoughMem);
    // Null removes NoMemory again; other tests switch to kind 1 and need a working creator.
    RegisterEngineTransaction(kTransactionKindSmbus, nullptr);
    ASSERT_NE(container->Inner(), nullptr);
    // The old kind 2 transaction is not brought back after the failure; the container falls back
    // to the unconfigured one.
    EXPECT_NE(dynamic_cast<CTplxTargetUnconfiguredTransaction*>(container->Inner()), nullptr);
    EXPECT_EQ(container->Execute(), EErrorTplxControllerNotConfigured);
    // And it can be configured again.
    EXPECT_EQ(container->Retarget(0, 2, nullptr, 0, 0, 1000), ESuccess);
    // The switch just made names 0 as the old kind, not 2, to match the unconfigured transaction
    // left inside.
    EXPECT_NE(dynamic_cast<CTplxRmiTransaction*>(container->Inner()), nullptr);
}

// Callers keep using a handed-out transaction while another thread switches
// the bus kind back and forth, deleting and re-making the inner object.
TEST(TransactionContainer, SwapsUnderConcurrentUse) {
    TransactionContainerPtr container;
    ASSERT_EQ(MakeEngineTransaction(&container, 0, nullptr), ESuccess);
    std::atomic<bool> stop{false};
    // The main thread waits for this to leave zero, so at least one user is already calling when
    // the first switch comes.
    std::atomic<uint64_t> calls{0};
    std::vector<std::thread> users;
    for (int u = 0; u < 3; ++u) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run; the rest is shared by reference and must outlive them.
        users.emplace_back([&, u] {
            uint8_t data[8];
            while (!stop) {
                // Results are ignored in this loop, since they depend on which inner object
                // happens to be in place at that moment.
                container->Setup(kRmiFlagData8, static_cast<uint16_t>(u), 0xFFFF, 0xFFFF, 100);
                container->Read2(data, 4, 0x10, 0);
                container->Write2(data, 2, 0x20, 0xFFFF);
                container->GetBytesRead(0);
                container->GetData(1);
                container->WaitOn(true);
                // Both calls in the callback go to the same inner object, whereas a swap may fall
                // between two separate calls on the container.
                container->WithInner([&](ITplxRmiTransaction& inner) {
                    inner.Begin();
                    return inner.Read2(data, 8, 0x30, 0);
                });
                ++calls;
            }
        });
    }
    while (calls == 0) std::this_thread::yield();
    // With kind 0 skipped, a pass goes 2, 3, 1, 11, 12, 4, 2. By the table above, 3 to 1, 1 to 11,
    // 11 to 12 and 12 to 4 replace the object, while 2 to 3 and 4 to 2 only set it up again. The
    // 200 rounds make 25 passes, so about a hundred objects are deleted under the running threads.
    const uint32_t kinds[] = {2, 3, 1, 11, 0, 12, 4, 2};
    uint32_t current = 0;
    for (int round = 0; round < 200; ++round) {
        const uint32_t next = kinds[round % (sizeof(kinds) / sizeof(kinds[0]))];
        // Kind 0 is not a switch target; leave through a table switch instead.
        if (next == 0) continue;
        EXPECT_EQ(container->Retarget(current, next, nullptr, kRmiFlagData8, 0, 100), ESuccess);
        // Must follow every switch, because a stale old kind would make Retarget choose the wrong
        // action.
        current = next;
        std::this_thread::yield();
    }
    stop = true;
    // The threads use locals of this test by reference, and destroying a thread that was not
    // joined would end the program.
    for (auto& t : users) t.join();
    EXPECT_GT(calls.load(), 0u);
}

}  // namespace
