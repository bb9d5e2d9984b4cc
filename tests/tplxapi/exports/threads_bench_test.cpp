// One bridge handle shared by threads, through the flat functions of the
// shipped library, against the virtual bench: transactions made, executed and
// deleted side by side, reconnects under load, and the default time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "flat_tplx.h"
#include "support/behind_a_read.h"
#include "support/destroy_under_threads.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace threads_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kData8Address8 = 0x6;
const std::vector<uint8_t> kRegisters = {0x31, 0x32, 0x33, 0x34};

class SharedHandle : public ::testing::Test, protected tplxtest::FlatTplx {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();

        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        module.registers = {{0x40, kRegisters}};
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        ASSERT_EQ(CreateOnSocket(bench_.port(), &h_), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess) << Text();
        ASSERT_EQ(SetUpI2cModule(h_), ESuccess) << Text();
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }
    std::string Text() {
        return ErrorText(h_);
    }
    static constexpr int kEight = 8;
    // Starts call(t) on eight threads at once: each must end with a time-out,
    // no sooner than timeoutMs and no later than that plus the slack of a
    // loaded machine.
    void ExpectEachTimesOutOnTime(uint32_t timeoutMs, const std::function<EError(int)>& call) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<int64_t> elapsed(kEight, -1);
        std::vector<EError> results(kEight, ESuccess);
        std::vector<std::thread> threads;
        for (int t = 0; t < kEight; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (!go) std::this_thread::yield();
                const auto start = Clock::now();
                results[t] = call(t);
                elapsed[t] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            });
        }
        while (ready < kEight) std::this_thread::yield();
        go = true;
        for (auto& thread : threads) thread.join();
        for (int t = 0; t < kEight; ++t) {
            EXPECT_EQ(results[t], EErrorReadTimeout) << "thread " << t;
            EXPECT_GE(elapsed[t], timeoutMs - 10) << "thread " << t;
            EXPECT_LT(elapsed[t], timeoutMs + orvane::test::kLoadSlack.count()) << "thread " << t;
        }
    }
    // A second handle on the bench, connected and configured, the bench answering.
    void OpenConfigured(TplxHandle* h) {
        ASSERT_EQ(CreateOnSocket(bench_.port(), h), ESuccess);
        ASSERT_EQ(bench_.SetFault("none"), true);
        ASSERT_EQ(Tplx_Connect(*h), ESuccess);
        ASSERT_EQ(Tplx_ConfigI2CRegEx(*h, 0, eRmiAddress8Bit, ePullupsOn, 400, eAttentionLow, 2000), ESuccess);
    }
    EError Read(std::vector<uint8_t>* out, uint32_t timeoutMs) {
        out->assign(4, 0);
        uint32_t count = 0;
        return Tplx_ReadRegister8Data(h_, 0, 0x2C, 0x40, out->data(), 4, &count, timeoutMs);
    }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// Eight threads make, execute and delete their own transactions on one handle.
TEST_F(SharedHandle, TransactionsMadeAndDeletedByEightThreads) {
    std::atomic<int> failures{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                ITplxRmiTransaction* transaction = Tplx_RmiTransactionNewEx(h_, kData8Address8, 0, 0, 0, 2000);
                if (!transaction) {
                    ++failures;
                    continue;
                }
                uint8_t data[4] = {};
                if (Tplx_RmiTransactionRead2(transaction, data, 4, 0x40, 0) != ESuccess ||
                    Tplx_RmiTransactionExecute(transaction) != ESuccess ||
                    std::vector<uint8_t>(data, data + 4) != kRegisters) {
                    ++failures;
                }
                Tplx_RmiTransactionDelete(h_, transaction);
                ++done;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(done, 200);
    EXPECT_EQ(failures, 0);
}

// Reconnecting while seven threads read: every connect succeeds (the bridge is
// up), and reads fail only for want of a connection.
TEST_F(SharedHandle, ReconnectUnderSevenReadingThreads) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrongData{0};
    std::atomic<int> oddResults{0};
    std::atomic<int> oddCode{0};
    std::atomic<int> reads{0};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 7; ++t) {
        threads.emplace_back([&] {
            ++running;
            while (!stop) {
                std::vector<uint8_t> data;
                EError rc = Read(&data, 2000);
                ++reads;
                if (rc == ESuccess && data != kRegisters) ++wrongData;
                // No connection, a link closed under the request, or a request
                // cut short by the reconnect's own lines.
                if (rc != ESuccess && rc != EErrorNoUsb && rc != EErrorStreamDisconnected &&
                    rc != EErrorReadTimeout) {
                    ++oddResults;
                    oddCode = rc;
                }
            }
        });
    }
    // The reconnects begin once every reader reads: a loaded machine may start them late.
    EXPECT_TRUE(orvane::test::WaitUntil([&] { return running == 7; }));
    for (int cycle = 0; cycle < 15; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Tplx_Disconnect(h_);
        EError rc = Tplx_Connect(h_);
        EXPECT_EQ(rc, ESuccess) << "cycle " << cycle << ": " << Text();
    }
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(wrongData, 0);
    EXPECT_EQ(oddResults, 0) << "last odd result " << oddCode;
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(&data, 2000), ESuccess) << Text();
    EXPECT_EQ(data, kRegisters);
}

// Configuration rewrites the transaction flags while other threads read
// through them, back to back: the configurations do not starve the readers
// (each of them gets reads in while they go on), nor do the readers starve them.
TEST_F(SharedHandle, ConfigurationWhileFourThreadsRead) {
    constexpr int kReaders = 4;
    constexpr int kReadsEach = 5;
    std::atomic<bool> stop{false};
    std::atomic<bool> configuring{false};
    std::atomic<int> failures{0};
    std::atomic<int> readsDuringConfiguration[kReaders] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&, t] {
            while (!stop) {
                std::vector<uint8_t> data;
                const bool during = configuring;
                if (Read(&data, 2000) != ESuccess || data != kRegisters) ++failures;
                if (during && configuring) ++readsDuringConfiguration[t];
            }
        });
    }
    auto everyReaderGotIn = [&] {
        for (auto& reads : readsDuringConfiguration)
            if (reads < kReadsEach) return false;
        return true;
    };
    configuring = true;
    int configurations = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while ((configurations < 20 || !everyReaderGotIn()) && Clock::now() < deadline) {
        EXPECT_EQ(Tplx_ConfigI2CRegEx(h_, 0, eRmiAddress8Bit, ePullupsOn, 400, eAttentionLow, 2000), ESuccess)
            << Text();
        ++configurations;
    }
    configuring = false;
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_GE(configurations, 20);
    for (int t = 0; t < kReaders; ++t)
        EXPECT_GE(readsDuringConfiguration[t], kReadsEach) << "reader " << t << " after " << configurations;
    EXPECT_EQ(failures, 0);
}

// Eight threads read from a silent bridge with 1000 ms time-outs: each waits for
// the bridge (and for the others) at most its own time-out, not its place in
// the queue times the time-out (up to 8 s).
TEST_F(SharedHandle, EightSilentReadsEachEndWithinTheirTimeOut) {
    ASSERT_TRUE(bench_.SetFault("silent"));
    ExpectEachTimesOutOnTime(1000, [&](int) {
        std::vector<uint8_t> data;
        return Read(&data, 1000);
    });
    ASSERT_TRUE(bench_.SetFault("none"));
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(&data, 2000), ESuccess) << Text();
    EXPECT_EQ(data, kRegisters);
}

// Eight threads each execute a transaction of their own on a silent bridge: the
// wait for the link and the wait for the reply share the transaction's one
// time-out (3 s here, so that waiting twice, 6 s, stands clear of the slack).
TEST_F(SharedHandle, EightSilentTransactionsEachEndWithinTheirTimeOut) {
    ASSERT_TRUE(bench_.SetFault("silent"));
    constexpr uint32_t kTimeoutMs = 3000;
    std::vector<ITplxRmiTransaction*> transactions(kEight, nullptr);
    uint8_t data[kEight][4] = {};
    for (int t = 0; t < kEight; ++t) {
        transactions[t] = Tplx_RmiTransactionNewEx(h_, kData8Address8, 0, 0, 0, kTimeoutMs);
        ASSERT_NE(transactions[t], nullptr);
        ASSERT_EQ(Tplx_RmiTransactionRead2(transactions[t], data[t], 4, 0x40, 0), ESuccess);
    }
    ExpectEachTimesOutOnTime(kTimeoutMs, [&](int t) { return Tplx_RmiTransactionExecute(transactions[t]); });
    for (auto* transaction : transactions) Tplx_RmiTransactionDelete(h_, transaction);
    ASSERT_TRUE(bench_.SetFault("none"));
    std::vector<uint8_t> read;
    ASSERT_EQ(Read(&read, 2000), ESuccess) << Text();
    EXPECT_EQ(read, kRegisters);
}

// Tplx_Destroy while four threads call on the handle, in a loop, on a bridge that
// answers and on one that is silent: the calls inside end promptly, Destroy
// waits for them and returns within their time-out, and the handle is refused
// afterwards.
TEST_F(SharedHandle, DestroyUnderFourCallingThreads) {
    constexpr uint32_t kCallTimeoutMs = 1000;
    for (int round = 0; round < 12; ++round) {
        const bool silent = round % 2 == 1;
        SCOPED_TRACE(testing::Message() << "round " << round << (silent ? " silent" : ""));
        TplxHandle h = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(&h));
        if (silent) {
            ASSERT_TRUE(bench_.SetFault("silent"));
        }
        const auto run = orvane::test::DestroyUnderFourThreads(
            [&](int) {
                uint8_t data[4] = {};
                uint32_t count = 0;
                return Tplx_ReadRegister8Data(h, 0, 0x2C, 0x40, data, 4, &count, kCallTimeoutMs);
            },
            silent ? EErrorReadTimeout : ESuccess, [&] { Tplx_Destroy(h); });
        EXPECT_LT(run.destroyMs, kCallTimeoutMs);
        EXPECT_EQ(run.odd, 0) << "last odd result " << run.oddCode;
        uint8_t data[4] = {};
        uint32_t count = 0;
        EXPECT_EQ(Tplx_ReadRegister8Data(h, 0, 0x2C, 0x40, data, 4, &count, kCallTimeoutMs), EErrorInvalidHandle);
        EXPECT_FALSE(Tplx_IsConnected(h));
        Tplx_Destroy(h);  // a second destroy is refused too
    }
}

// Destroy while four threads execute transactions the handle made (two threads
// on each): it waits for the calls inside them, and afterwards the transactions
// are refused as bad handles and deleting them through the handle is harmless.
TEST_F(SharedHandle, DestroyUnderFourThreadsExecutingTransactions) {
    constexpr uint32_t kCallTimeoutMs = 1000;
    for (int round = 0; round < 12; ++round) {
        const bool silent = round % 2 == 1;
        SCOPED_TRACE(testing::Message() << "round " << round << (silent ? " silent" : ""));
        TplxHandle h = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(&h));
        ITplxRmiTransaction* transactions[2] = {};
        uint8_t data[2][4] = {};
        for (int i = 0; i < 2; ++i) {
            transactions[i] = Tplx_RmiTransactionNewEx(h, kData8Address8, 0, 0, 0xFFFF, kCallTimeoutMs);
            ASSERT_NE(transactions[i], nullptr);
            ASSERT_EQ(Tplx_RmiTransactionRead2(transactions[i], data[i], 4, 0x40, 0), ESuccess);
        }
        if (silent) {
            ASSERT_TRUE(bench_.SetFault("silent"));
        }
        const auto run = orvane::test::DestroyUnderFourThreads(
            [&](int t) { return Tplx_RmiTransactionExecute(transactions[t % 2]); },
            silent ? EErrorReadTimeout : ESuccess, [&] { Tplx_Destroy(h); });
        EXPECT_LT(run.destroyMs, kCallTimeoutMs);
        EXPECT_EQ(run.odd, 0) << "last odd result " << run.oddCode;
        for (ITplxRmiTransaction* transaction : transactions) {
            EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), EErrorInvalidHandle);
            EXPECT_EQ(Tplx_RmiTransactionRead2(transaction, data[0], 4, 0x40, 0), EErrorInvalidHandle);
            Tplx_RmiTransactionDelete(h, transaction);
        }
    }
}

// What a loaded machine may add to a call that waits for nothing of its own: less
// than the 1.4 s a new transaction used to wait for the read in front of it.
constexpr long long kCallSlackMs = 1000;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Making a transaction sends nothing: while another thread's read waits on a
// silent bridge (without time-out, or for 1.5 s), both forms return at once, and
// a 1.5 s transaction made there ends within its own time-out, counted from the
// start of its making. Destroy ends the read left waiting.
TEST_F(SharedHandle, MakingATransactionNeverWaitsForAnotherThreadsRead) {
    constexpr uint32_t kTransactionMs = 1500;
    for (const uint32_t readMs : {TIMEOUT_INFINITE, 1500u}) {
        SCOPED_TRACE(testing::Message() << "read time-out " << readMs);
        TplxHandle h = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenConfigured(&h));
        ASSERT_TRUE(bench_.SetFault("silent"));
        EError readResult = ESuccess;
        long long plainMs = -1;
        long long transactionMs = -1;
        ITplxRmiTransaction* plain = nullptr;
        ITplxRmiTransaction* made = nullptr;
        EError queued = EErrorInvalidHandle;
        EError executed = EErrorInvalidHandle;
        const auto run = orvane::test::RunBehindARead(
            bench_,
            [&] {
                uint8_t data[4] = {};
                uint32_t count = 0;
                readResult = Tplx_ReadRegister8Data(h, 0, 0x2C, 0x40, data, 4, &count, readMs);
            },
            [&] {
                auto start = Clock::now();
                plain = Tplx_RmiTransactionNew(h);
                plainMs = MsSince(start);
                start = Clock::now();
                made = Tplx_RmiTransactionNewEx(h, kData8Address8, 0, 0, 0xFFFF, kTransactionMs);
                uint8_t data[4] = {};
                if (made) queued = Tplx_RmiTransactionRead2(made, data, 4, 0x40, 0);
                if (made) executed = Tplx_RmiTransactionExecute(made);
                transactionMs = MsSince(start);
            },
            std::chrono::milliseconds(kTransactionMs + 2 * kCallSlackMs), [&] { Tplx_Destroy(h); });
        EXPECT_TRUE(run.readSent);
        EXPECT_NE(plain, nullptr);
        EXPECT_NE(made, nullptr);
        EXPECT_LT(plainMs, kCallSlackMs);
        EXPECT_EQ(queued, ESuccess);
        // The bridge answers neither: the transaction waited for the link, then for its reply.
        EXPECT_EQ(executed, EErrorReadTimeout);
        EXPECT_GE(transactionMs, kTransactionMs - 10);
        EXPECT_LT(transactionMs, kTransactionMs + kCallSlackMs);
        // The read without time-out is ended by Destroy; the other ended about when
        // the transaction did, by its time-out or by Destroy.
        if (readMs == TIMEOUT_INFINITE) {
            EXPECT_EQ(readResult, EErrorInvalidHandle);
        } else {
            EXPECT_TRUE(readResult == EErrorReadTimeout || readResult == EErrorInvalidHandle) << readResult;
        }
    }
}

// A transaction deleted through its handle is refused afterwards; another
// handle's delete leaves it working.
TEST_F(SharedHandle, DeletedTransactionIsRefused) {
    TplxHandle other = nullptr;
    ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, &other), ESuccess);
    ITplxRmiTransaction* transaction = Tplx_RmiTransactionNewEx(h_, kData8Address8, 0, 0, 0xFFFF, 2000);
    ASSERT_NE(transaction, nullptr);
    uint8_t data[4] = {};
    ASSERT_EQ(Tplx_RmiTransactionRead2(transaction, data, 4, 0x40, 0), ESuccess);
    Tplx_RmiTransactionDelete(other, transaction);
    ASSERT_EQ(Tplx_RmiTransactionExecute(transaction), ESuccess) << Text();
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), kRegisters);
    Tplx_RmiTransactionDelete(h_, transaction);
    EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), EErrorInvalidHandle);
    EXPECT_EQ(Tplx_RmiTransactionRead2(transaction, data, 4, 0x40, 0), EErrorInvalidHandle);
    Tplx_Destroy(other);
}

// TIMEOUT_DEFAULT means 2000 ms at the flat functions, never "about 49.7 days".
TEST_F(SharedHandle, DefaultTimeOutToASilentBridge) {
    ASSERT_TRUE(bench_.SetFault("silent"));
    std::vector<uint8_t> data;
    auto start = Clock::now();
    EXPECT_EQ(Read(&data, TIMEOUT_DEFAULT), EErrorReadTimeout);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(elapsed, 1900);
    EXPECT_LT(elapsed, 4000);
    EXPECT_EQ(Text(), "timeout of after 2000 milliseconds");
    ASSERT_TRUE(bench_.SetFault("none"));
    ASSERT_EQ(Read(&data, TIMEOUT_DEFAULT), ESuccess) << Text();
    EXPECT_EQ(data, kRegisters);
}

}  // namespace

// The macro is this file's own: other sources of a unity batch follow.
