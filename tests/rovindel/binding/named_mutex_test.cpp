// The engine orders itself with other processes on its two named mutexes:
// "Load Tplx Library Mutex" around loading the library, "Mutex" around
// creating a controller by serial number.
#include <atomic>
#include <functional>
#include <chrono>
#include <string>
#include <thread>

#include "binding/standin_fixture.h"
#include "platform/child_process.h"
#include "rovindel/binding/named_mutexes.h"

namespace rovindel::test {
namespace binding_named_mutex_test {

using namespace std::chrono_literals;

// Starts Initialize on a thread while another process holds `name`, checks
// that the step behind the mutex waits, then lets the other process go.
void ExpectInitializeWaitsFor(CRovindel& engine, const std::string& name, const std::function<bool()>& stepDone) {
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start("named_mutex_holder", {name}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line, "LOCKED");

    std::atomic<bool> finished{false};
    std::atomic<uint32_t> result{0xFFFFFFFF};
    std::thread worker([&] {
        result = engine.Initialize();
        finished = true;
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(finished.load());
    EXPECT_FALSE(stepDone());

    holder.CloseStdin();
    ASSERT_TRUE(holder.ReadLine(&line));
    EXPECT_EQ(line, "RELEASED");
    worker.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_TRUE(stepDone());
    EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(StandinTest, LoadingWaitsWhileAnotherProcessHoldsTheLibraryMutex) {
    ExpectInitializeWaitsFor(*engine_, kLibraryLoadMutexName,
                             [this] { return engine_->flash().library() != nullptr; });
}

TEST_F(StandinTest, CreatingBySerialNumberWaitsWhileAnotherProcessHoldsMutex) {
    ASSERT_EQ(engine_->SetOptionAsInt(SERIAL_NUMBER, 77), 0u);
    ExpectInitializeWaitsFor(*engine_, kDeviceMutexName,
                             [this] { return Called("Tplx_CreateBySerialNumber 77"); });
}

TEST_F(StandinTest, TheEngineHoldingTheLibraryMutexKeepsAnotherProcessOut) {
    NamedMutexHolder hold(LibraryLoadMutex());
    ASSERT_TRUE(hold.held());
    test_support::ChildProcess contender;
    ASSERT_TRUE(contender.Start("named_mutex_holder", {kLibraryLoadMutexName, "100"}));
    std::string line;
    ASSERT_TRUE(contender.ReadLine(&line));
    EXPECT_EQ(line, "BUSY");
    EXPECT_EQ(contender.Wait(), 4);
}

}  // namespace
}  // namespace rovindel::test
