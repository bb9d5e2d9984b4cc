// One engine at a time per module: the engine holds its module's named mutex
// from opening the device until it lets it go, and an engine that finds it
// held by another process ends at once without touching the device.
#include <chrono>
#include <string>

#include "binding/standin_fixture.h"
#include "platform/child_process.h"
#include "rovindel/binding/device_library.h"
#include "rovindel/binding/module_lock.h"

namespace rovindel::test {
namespace binding_module_lock_test {

using namespace std::chrono_literals;

// Another process that holds the named mutex until its stdin closes.
void StartHolder(test_support::ChildProcess& holder, const std::string& name) {
    ASSERT_TRUE(holder.Start("named_mutex_holder", {name}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line, "LOCKED");
}

TEST(ModuleLockNameTest, NamesTheLibraryAndHowTheModuleIsReached) {
    const char* bench = std::getenv("ORVANE_VIRTUAL_HW");
    const std::string saved = bench != nullptr ? bench : "";
    unsetenv("ORVANE_VIRTUAL_HW");
    EXPECT_EQ(ModuleLockName(kBridgeLibrary, "", "", ""), "Reflash module TplxApi.dll first device");
    EXPECT_EQ(ModuleLockName(kBridgeLibrary, "40213", "10.0.0.7", "10001"), "Reflash module TplxApi.dll serial 40213");
    EXPECT_EQ(ModuleLockName(kHidLibrary, "", "10.0.0.7", "10001"), "Reflash module Orvane.Kelvo.dll at 10.0.0.7:10001");
    // An address without a port is not used: the library takes its first device.
    EXPECT_EQ(ModuleLockName(kHidLibrary, "", "10.0.0.7", ""), "Reflash module Orvane.Kelvo.dll first device");
    setenv("ORVANE_VIRTUAL_HW", "/tmp/bench.sock", 1);
    EXPECT_EQ(ModuleLockName(kBridgeLibrary, "", "", ""), "Reflash module TplxApi.dll first device on /tmp/bench.sock");
    if (bench != nullptr) {
        setenv("ORVANE_VIRTUAL_HW", saved.c_str(), 1);
    } else {
        unsetenv("ORVANE_VIRTUAL_HW");
    }
}

TEST_F(StandinTest, AModuleHeldByAnotherProcessIs37AtOnceAndTheDeviceIsNotTouched) {
    test_support::ChildProcess holder;
    StartHolder(holder, ModuleLockName(kBridgeLibrary, "", "", ""));
    if (HasFatalFailure()) return;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_->Initialize(), 37u);
    // At once: the engine never waits for the module (a generous bound for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    const std::string text = engine_->GetErrorMessage(37);
    EXPECT_EQ(text.rfind("The module is in use by another process (\"Reflash module TplxApi.dll first device", 0), 0u)
        << text;
    EXPECT_EQ(Calls(), std::vector<std::string>{}) << "the device library was called";
    EXPECT_EQ(engine_->flash().library(), nullptr);
    EXPECT_FALSE(engine_->flash().initialized());

    // Another module (a bridge named by its serial number) is not held up.
    ASSERT_EQ(engine_->SetOptionAsInt(SERIAL_NUMBER, 40213), 0u);
    EXPECT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    EXPECT_EQ(engine_->Uninitialize(), 0u);

    holder.CloseStdin();
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    EXPECT_EQ(line, "RELEASED");
    EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(StandinTest, TheEngineHoldsItsModuleFromOpeningUntilUninitialize) {
    const std::string name = ModuleLockName(kBridgeLibrary, "", "", "");
    ASSERT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    {
        test_support::ChildProcess contender;
        ASSERT_TRUE(contender.Start("named_mutex_holder", {name, "100"}));
        std::string line;
        ASSERT_TRUE(contender.ReadLine(&line));
        EXPECT_EQ(line, "BUSY");
        EXPECT_EQ(contender.Wait(), 4);
    }
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    test_support::ChildProcess next;
    ASSERT_TRUE(next.Start("named_mutex_holder", {name, "100"}));
    std::string line;
    ASSERT_TRUE(next.ReadLine(&line));
    EXPECT_EQ(line, "LOCKED");
    next.CloseStdin();
    EXPECT_EQ(next.Wait(), 0);
}

// A host that hands the engine its own handle keeps the device its own: the
// engine takes no module lock for it.
TEST_F(StandinTest, ACallersHandleTakesNoModuleLock) {
    test_support::ChildProcess holder;
    StartHolder(holder, ModuleLockName(kBridgeLibrary, "", "", ""));
    if (HasFatalFailure()) return;
    int dummy = 0;
    ASSERT_EQ(engine_->SetOption(TPLX_HANDLE, &dummy), 0u);
    EXPECT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    EXPECT_EQ(engine_->Uninitialize(), 0u);
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace binding_module_lock_test
}  // namespace rovindel::test
