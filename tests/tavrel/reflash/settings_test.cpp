// The engine options the reflash step sets for each connection, against the
// stand-in reflash library, and the first refusal ending them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/library/loader.h"
#include "reflash/reflash_bench.h"
#include "stand_ins/rovindel_stand_in.h"
#include "tavrel/reflash/library.h"
#include "tavrel/reflash/settings.h"

namespace settings_test {

using Pellumo::ConfigFile::ConnectionSettings;

// Keeps the stand-in loaded for the whole test, so its record outlives each ReflashLibrary.
class StandIn {
  public:
    // Clearing drops the calls recorded by earlier tests in this process. If the entry point is
    // not found the state stays null, so tests assert on state() before they use it.
    StandIn() : library_(reflash_bench::StandInPath()) {
        auto get = library_.FunctionNamed<RovindelStandInStateFunction>("RovindelStandIn_State");
        state_ = get != nullptr ? get() : nullptr;
        if (state_ != nullptr) state_->Clear();
    }
    RovindelStandInState* state() const { return state_; }

  private:
    // `state_` comes from this library and is valid only while it stays loaded.
    platform::Library library_;
    RovindelStandInState* state_ = nullptr;
};

// The calls after "Create 1".
std::vector<std::string> OptionCalls(const RovindelStandInState& state) {
    // The prefix also matches SetOptionAsInt and SetOptionAsBool, and the recorded order is kept,
    // so a comparison sees a swapped call as well as a missing one.
    std::vector<std::string> calls;
    for (const std::string& call : state.calls) {
        if (call.rfind("SetOption", 0) == 0) calls.push_back(call);
    }
    return calls;
}

int kHandleObject = 0;

// One connection and what it must lead to. `calls` holds the full expected list, each entry being
// the function name, the option number and, where there is one, the value. `lastResult` is the
// code left in the library, nonzero when the settings are refused.
struct OptionCase {
    const char* name;
    int32_t physicalLayer;
    int32_t dataLayer;
    bool inSystem;
    bool pullUp;
    bool withHandle;
    bool accepted;
    int32_t lastResult;
    std::vector<std::string> calls;
};

// The values differ from each other so that a mix-up shows in the calls. The record is decimal:
// address 0x2C appears as 44. The four supplies go to options 1, 2, 3 and 50 in this order.
ConnectionSettings Connection(const OptionCase& c) {
    ConnectionSettings connection;
    connection.PhysicalLayer = c.physicalLayer;
    connection.DataLayer = c.dataLayer;
    connection.InSystem = c.inSystem;
    connection.Power = {3300, 1800, 0, 2800};
    connection.I2C.Address = 0x2C;
    connection.I2C.Speed = 400;
    connection.I2C.PullUp = c.pullUp;
    return connection;
}

class OptionTableTest : public ::testing::TestWithParam<OptionCase> {};

// `standIn` and `library` load the same path, so the calls made through `library` show up in the
// state read here. The lists are compared whole, which makes an extra call a failure too.
TEST_P(OptionTableTest, SetsTheConnectionsOptionsInOrder) {
    const OptionCase& c = GetParam();
    StandIn standIn;
    ASSERT_NE(standIn.state(), nullptr);
    std::ostringstream out;
    ReflashLibrary library(c.withHandle ? &kHandleObject : nullptr, out);
    ASSERT_TRUE(library.Load(reflash_bench::StandInPath()));
    ASSERT_NE(library.engine(), nullptr);
    EXPECT_EQ(ApplyReflashSettings(library, Connection(c)), c.accepted);
    EXPECT_EQ(library.lastResult, c.lastResult);
    EXPECT_EQ(OptionCalls(*standIn.state()), c.calls);
    EXPECT_EQ(standIn.state()->handle, c.withHandle ? &kHandleObject : nullptr);
}

// A supply of 0 is still sent, as option 3 shows.
const std::vector<std::string> kI2cSupplies = {"SetOptionAsInt 1 3300", "SetOptionAsInt 2 1800",
                                               "SetOptionAsInt 3 0", "SetOptionAsInt 50 2800"};

// `a` is a copy, so joining onto `kI2cSupplies` leaves the shared list as it was for the other
// cases.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Option 0 follows the two layers: 2 and 1 give 9, 0 and 1 give 8, 0 and 0 give 1, 1 and 0 give 2,
// and the pair 2 and 0 gives 0 and is still accepted. A handle adds option 22 before it and option
// 56 after it. Pull-up goes in inverted: true sends 0 to options 9 and 10, false sends 1. The SPI
// case sends its supplies and then ends with 65.
INSTANTIATE_TEST_SUITE_P(
    Connections, OptionTableTest,
    ::testing::Values(
        OptionCase{"UsbHid", 2, 1, false, true, true, true, 0,
                   {"SetOption 22", "SetOptionAsInt 0 9", "SetOptionAsBool 56 1"}},
        OptionCase{"I2cInSystem", 0, 1, true, true, true, true, 0,
                   {"SetOption 22", "SetOptionAsInt 0 8", "SetOptionAsBool 56 1"}},
        // A handle of the program's HID library goes with the in-system flag,
        // whatever the bus: the engine never drives another library with it.
        OptionCase{"I2cRmiWithHandle", 0, 0, false, true, true, true, 0,
                   Join(Join({"SetOption 22", "SetOptionAsInt 0 1", "SetOptionAsBool 56 1"}, kI2cSupplies),
                        {"SetOptionAsInt 11 44", "SetOptionAsInt 12 44", "SetOptionAsInt 13 400",
                         "SetOptionAsInt 9 0", "SetOptionAsInt 10 0"})},
        OptionCase{"I2cRmiNoHandleNoPullUp", 0, 0, false, false, false, true, 0,
                   Join(Join({"SetOptionAsInt 0 1"}, kI2cSupplies),
                        {"SetOptionAsInt 11 44", "SetOptionAsInt 12 44", "SetOptionAsInt 13 400",
                         "SetOptionAsInt 9 1", "SetOptionAsInt 10 1"})},
        OptionCase{"SpiIsNotOffered", 1, 0, false, true, false, false, 65,
                   Join({"SetOptionAsInt 0 2"}, kI2cSupplies)},
        OptionCase{"UnknownCombination", 2, 0, false, true, true, true, 0,
                   {"SetOption 22", "SetOptionAsInt 0 0", "SetOptionAsBool 56 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A default connection takes the path that sends option 13 with 400. Since that is the last call
// recorded, options 9 and 10, which follow it in the table above, were not tried.
TEST(ReflashSettingsTest, TheFirstRefusalEndsTheSettings) {
    StandIn standIn;
    ASSERT_NE(standIn.state(), nullptr);
    // The key is the call and option number without the value, so the refusal holds whatever speed
    // is sent.
    standIn.state()->results["SetOptionAsInt 13"] = 7;
    std::ostringstream out;
    ReflashLibrary library(nullptr, out);
    ASSERT_TRUE(library.Load(reflash_bench::StandInPath()));
    ConnectionSettings connection;
    EXPECT_FALSE(ApplyReflashSettings(library, connection));
    EXPECT_EQ(library.lastResult, 7);
    EXPECT_EQ(OptionCalls(*standIn.state()).back(), "SetOptionAsInt 13 400");
}

struct ParameterCase {
    const char* name;
    bool exitAfterReset;
    std::string refused;  // "" for none
    bool accepted;
    std::vector<std::string> calls;
};

class ParameterTest : public ::testing::TestWithParam<ParameterCase> {};

// The two delays differ, 1500 and 700, so that sending one under the other's option number would
// be noticed.
TEST_P(ParameterTest, EraseAndResetOptions) {
    const ParameterCase& c = GetParam();
    StandIn standIn;
    ASSERT_NE(standIn.state(), nullptr);
    if (!c.refused.empty()) standIn.state()->results[c.refused] = 7;
    std::ostringstream out;
    ReflashLibrary library(nullptr, out);
    ASSERT_TRUE(library.Load(reflash_bench::StandInPath()));
    Pellumo::ConfigFile::ReflashSettings reflash;
    reflash.EraseDelayMillisecond = 1500;
    reflash.ResetDelayMillisecond = 700;
    reflash.ExitAfterReset = c.exitAfterReset;
    EXPECT_EQ(ApplyReflashParameters(library, reflash), c.accepted);
    EXPECT_EQ(library.lastResult, c.accepted ? 0 : 7);
    EXPECT_EQ(OptionCalls(*standIn.state()), c.calls);
}

// The erase delay goes first in each case. Exit after reset sends option 59 in place of both 52
// and 55, so the 700 is not sent at all. A refusal of option 60 leaves a list of one call.
INSTANTIATE_TEST_SUITE_P(
    Parameters, ParameterTest,
    ::testing::Values(
        ParameterCase{"ResetDelay", false, "", true,
                      {"SetOptionAsInt 60 1500", "SetOptionAsInt 52 700", "SetOptionAsBool 55 0"}},
        ParameterCase{"ExitAfterReset", true, "", true, {"SetOptionAsInt 60 1500", "SetOptionAsBool 59 1"}},
        ParameterCase{"EraseDelayRefused", false, "SetOptionAsInt 60", false, {"SetOptionAsInt 60 1500"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace settings_test
