// The HID library opens a device only while it holds the device's lock: when
// no private lock folder can be had, it says so and leaves the device closed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "api_test_bench.h"
#include "support/debug_capture.h"
#include "kelvo/api_handle.h"

namespace device_lock_test {

using kelvotest::ApiBench;
using orvane::test::VbenchHid;
using orvane::test::VbenchScenario;

class SavedVariable {
  public:
    explicit SavedVariable(const char* name) : name_(name) {
        const char* value = std::getenv(name);
        had_ = value != nullptr;
        if (had_) value_ = value;
    }
    ~SavedVariable() {
        if (had_)
            setenv(name_, value_.c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    bool had_ = false;
    std::string value_;
};

TEST(HidDeviceLock, NoDeviceOpenedWithoutItsLock) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {VbenchHid{}};
    ApiBench bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.bench().error();
    CTplxApi* handle = kelvo::CreateHandleOnFirstDevice();
    ASSERT_NE(handle, nullptr);

    // Lock folders that others could write to: both refused.
    testsupport::TempFolder temp("kelvo-device-lock");
    SavedVariable runtime("XDG_RUNTIME_DIR");
    SavedVariable cache("XDG_CACHE_HOME");
    const std::string open = temp / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((open + "/orvane").c_str(), 0700), 0);
    ASSERT_EQ(chmod((open + "/orvane").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((open + "/orvane/locks").c_str(), 0700), 0);
    ASSERT_EQ(chmod((open + "/orvane/locks").c_str(), 0777), 0);
    setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
    setenv("XDG_CACHE_HOME", open.c_str(), 1);

    {
        testsupport::DebugCapture capture;
        EXPECT_NE(handle->PowerOn(1000), ESuccess);
        // The refusal says why, not a bare error number.
        EXPECT_NE(capture.Joined().find("lock folder is writable by group or others"), std::string::npos)
            << capture.Joined();
    }
    EXPECT_EQ(bench.HidState()["opens"], "0");

    // With a private folder the device opens.
    ASSERT_EQ(chmod((open + "/orvane").c_str(), 0700), 0);
    EXPECT_EQ(handle->PowerOn(1000), ESuccess);
    EXPECT_EQ(bench.HidState()["opens"], "1");
    handle->PowerOff();
    delete handle;
}

}  // namespace
