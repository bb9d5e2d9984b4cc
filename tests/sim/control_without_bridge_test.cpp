// Control commands that reach a bridge's module, on a bench that has no bridge:
// an error answer, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "support/vbench_process.h"

namespace control_without_bridge_test {

using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

TEST(ControlWithoutBridge, ModuleCommandsAnswerAnError) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    scenario.hid_devices = {VbenchHid{}};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    for (const char* command : {"attn assert", "irq 1", "reg-read 0x10 2", "reg-write 0x10 01", "module",
                                "module-reset", "page-selects", "target 0", "send <ok/>", "attn 0:0 clear"}) {
        const std::string reply = bench.Control(command);
        EXPECT_EQ(reply.rfind("error", 0), 0u) << command << ": " << reply;
        EXPECT_EQ(reply.find("control channel"), std::string::npos) << command << ": " << reply;
    }
    // The HID device's module is still reached, and the bench still runs.
    EXPECT_EQ(bench.Control("attn hid:0 assert").rfind("ok", 0), 0u);
    EXPECT_EQ(bench.Control("hid 0").rfind("ok", 0), 0u);
}

}  // namespace
