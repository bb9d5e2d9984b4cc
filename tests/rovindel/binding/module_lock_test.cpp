// One engine at a time per module: once its handle reaches the module, and
// before it touches it, the engine takes the module's lock, named after where
// the library says the handle reaches the module, and holds it until it lets
// the device go. An engine that finds the module in use (the lock held by
// another process, the device claimed by another opener) or its lock unusable
// ends at once with 37, the cause on the next line, and the module untouched.
// On a caller's handle, a lock this process holds already (a production run
// lending its handle) stands for the engine's.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "binding/standin_fixture.h"
#include "platform/child_process.h"
#include "platform/threads/module_access.h"
#include "platform/threads/module_lock.h"
#include "rovindel/binding/device_library.h"
#include "rovindel/binding/module_lock.h"

namespace rovindel::test {
namespace binding_module_lock_test {

using namespace std::chrono_literals;

constexpr char kInUseStart[] =
    "Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module is in use by another process (";
constexpr char kCannotLockStart[] =
    "Unable to initialize the Tplx Controller (i.e Hbx03).\nThe module's lock cannot be taken (";

std::string Bench() {
    return platform::ResolvedBenchPath();
}

// Another process that holds the module's lock until its stdin closes.
void StartHolder(test_support::ChildProcess& holder, const std::string& location) {
    ASSERT_TRUE(holder.Start("module_lock_holder", {platform::ModuleLockKey(location, Bench())}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line.rfind("LOCKED ", 0), 0u) << line;
}

// Nothing that reaches the module: no power, bus set-up or register access.
bool TouchedTheModule(const std::vector<std::string>& calls) {
    for (const std::string& call : calls) {
        if (call.find("Power") != std::string::npos || call.find("Config") != std::string::npos ||
            call.find("Register") != std::string::npos)
            return true;
    }
    return false;
}

TEST(FallbackModuleLocationTest, NamesTheLibraryAndHowTheModuleWasNamed) {
    EXPECT_EQ(FallbackModuleLocation(kBridgeLibrary, "", "", ""), "named TplxApi.dll first device");
    EXPECT_EQ(FallbackModuleLocation(kBridgeLibrary, "40213", "10.0.0.7", "10001"), "named TplxApi.dll serial 40213");
    EXPECT_EQ(FallbackModuleLocation(kHidLibrary, "", "10.0.0.7", "10001"), "named Orvane.Kelvo.dll at 10.0.0.7:10001");
    // An address without a port is not used: the library takes its first device.
    EXPECT_EQ(FallbackModuleLocation(kHidLibrary, "", "10.0.0.7", ""), "named Orvane.Kelvo.dll first device");
}

// Each way another process holds the module, through the engine's own handle
// and through a caller's: 37 at once, the lock's text on the line after the
// table's, and nothing of the module touched.
TEST_F(StandinTest, AModuleInUseIs37AtOnceWithTheTableTextAndTheModuleUntouched) {
    struct Case {
        const char* what;
        const char* location;  // what the library says (null: it cannot tell)
        bool callersHandle;
    };
    const Case cases[] = {
        {"through the location", "usb vhw-usb:1", false},
        {"through the fallback name", nullptr, false},
        {"on a caller's handle", "hid vhw:hid-0", true},
    };
    int dummy = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseVariant("full");
        if (c.location != nullptr) {
            setenv("FAKE_TPLX_LOCATION", c.location, 1);
        } else {
            unsetenv("FAKE_TPLX_LOCATION");
        }
        if (c.callersHandle) {
            ASSERT_EQ(engine_->SetOption(TPLX_HANDLE, &dummy), 0u);
        }
        test_support::ChildProcess holder;
        StartHolder(holder, c.location != nullptr ? c.location : FallbackModuleLocation(kBridgeLibrary, "", "", ""));
        if (HasFatalFailure()) return;
        std::remove(log_.c_str());

        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(engine_->Initialize(), 37u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the engine waited for the module";
        const std::string text = engine_->GetErrorMessage(37);
        EXPECT_EQ(text.rfind(kInUseStart, 0), 0u) << text;
        EXPECT_FALSE(TouchedTheModule(Calls())) << testsupport::ReadWholeFile(log_);
        EXPECT_EQ(engine_->flash().library(), nullptr);
        EXPECT_FALSE(engine_->flash().initialized());
        holder.CloseStdin();
        EXPECT_EQ(holder.Wait(), 0);
    }
    unsetenv("FAKE_TPLX_LOCATION");
}

// A device that refused the connect because another opener has it is in use,
// not absent; one that is simply not there stays the plain 37.
TEST_F(StandinTest, ADeviceClaimedElsewhereIsInUseAndAnAbsentOneIsNot) {
    setenv("FAKE_TPLX_NOT_CONNECTED", "1", 1);
    setenv("FAKE_TPLX_LOCATION", "usb vhw-usb:1", 1);
    setenv("FAKE_TPLX_CLAIMED", "1", 1);
    EXPECT_EQ(engine_->Initialize(), 37u);
    std::string text = engine_->GetErrorMessage(37);
    EXPECT_EQ(text.rfind(kInUseStart, 0), 0u) << text;
    EXPECT_NE(text.find("usb vhw-usb:1 is claimed by another program"), std::string::npos) << text;

    unsetenv("FAKE_TPLX_CLAIMED");
    UseVariant("full");
    EXPECT_EQ(engine_->Initialize(), 37u);
    text = engine_->GetErrorMessage(37);
    EXPECT_EQ(text, "Unable to initialize the Tplx Controller (i.e Hbx03).\n");
    unsetenv("FAKE_TPLX_NOT_CONNECTED");
    unsetenv("FAKE_TPLX_LOCATION");
}

// Another module is not held up, and the engine holds its own from opening
// until Uninitialize, against flashes and readers alike.
TEST_F(StandinTest, TheEngineHoldsItsModuleFromOpeningUntilUninitialize) {
    setenv("FAKE_TPLX_LOCATION", "tcp 127.0.0.1:10001", 1);
    test_support::ChildProcess other;
    StartHolder(other, "tcp 127.0.0.1:10002");
    if (HasFatalFailure()) return;
    ASSERT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    const std::string key = platform::ModuleLockKey("tcp 127.0.0.1:10001", Bench());
    {
        test_support::ChildProcess contender;
        ASSERT_TRUE(contender.Start("module_lock_holder", {key}));
        std::string line;
        ASSERT_TRUE(contender.ReadLine(&line));
        EXPECT_EQ(line, "BUSY");
        EXPECT_EQ(contender.Wait(), 4);
    }
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    test_support::ChildProcess next;
    ASSERT_TRUE(next.Start("module_lock_holder", {key}));
    std::string line;
    ASSERT_TRUE(next.ReadLine(&line));
    EXPECT_EQ(line.rfind("LOCKED ", 0), 0u) << line;
    next.CloseStdin();
    EXPECT_EQ(next.Wait(), 0);
    other.CloseStdin();
    EXPECT_EQ(other.Wait(), 0);
    unsetenv("FAKE_TPLX_LOCATION");
}

// A lock file that cannot be opened (here a link planted at its name): the
// engine never flashes without the lock, and says that waiting does not help.
TEST_F(StandinTest, ALockFileThatCannotBeOpenedIsRefusedAsNoWaitWouldHelp) {
    setenv("FAKE_TPLX_LOCATION", "hid planted", 1);
    const std::string file = std::string(std::getenv("ORVANE_LOCK_DIR")) + "/" +
                             platform::ModuleLockFileName(platform::ModuleLockKey("hid planted", Bench()));
    ASSERT_EQ(symlink((temp_ / "elsewhere").c_str(), file.c_str()), 0);
    EXPECT_EQ(engine_->Initialize(), 37u);
    const std::string text = engine_->GetErrorMessage(37);
    unlink(file.c_str());
    EXPECT_EQ(text.rfind(kCannotLockStart, 0), 0u) << text;
    EXPECT_NE(text.find("cannot open the module lock file " + file), std::string::npos) << text;
    EXPECT_NE(text.find("it is a symbolic link"), std::string::npos) << text;
    EXPECT_EQ(text.find("Try again"), std::string::npos) << text;
    EXPECT_FALSE(TouchedTheModule(Calls()));
    struct stat target {};
    EXPECT_NE(lstat((temp_ / "elsewhere").c_str(), &target), 0) << "the link was followed";
    unsetenv("FAKE_TPLX_LOCATION");
}

// A program that holds the module itself and lends its handle (a production
// run's flash step) is not refused by its own lock; on a handle of the
// engine's own, the same lock still refuses the engine.
TEST_F(StandinTest, ACallersHandleOnAModuleThisProcessHoldsGoesOnUnderThatLock) {
    setenv("FAKE_TPLX_LOCATION", "hid vhw:hid-7", 1);
    platform::ModuleLockFile mine;
    ASSERT_EQ(mine.Take(platform::ModuleLockKey("hid vhw:hid-7", Bench())), platform::ModuleLockAnswer::kTaken)
        << mine.reason();
    EXPECT_EQ(engine_->Initialize(), 37u);
    EXPECT_EQ(std::string(engine_->GetErrorMessage(37)).rfind(kInUseStart, 0), 0u) << engine_->GetErrorMessage(37);

    UseVariant("full");
    int dummy = 0;
    ASSERT_EQ(engine_->SetOption(TPLX_HANDLE, &dummy), 0u);
    EXPECT_EQ(engine_->Initialize(), 0u) << engine_->GetErrorMessage(0);
    ASSERT_EQ(engine_->Uninitialize(), 0u);
    // The engine's end leaves the program's lock held.
    test_support::ChildProcess contender;
    ASSERT_TRUE(contender.Start("module_lock_holder", {platform::ModuleLockKey("hid vhw:hid-7", Bench())}));
    std::string line;
    ASSERT_TRUE(contender.ReadLine(&line));
    EXPECT_EQ(line, "BUSY");
    EXPECT_EQ(contender.Wait(), 4);
    unsetenv("FAKE_TPLX_LOCATION");
}

}  // namespace binding_module_lock_test
}  // namespace rovindel::test
