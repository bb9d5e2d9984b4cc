// Where a module with 2 address bytes puts an address whose high byte is 0:
// on page 0, or with "short_addresses = selected-page" on the page selected at 0xFF.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench_suite.h"

namespace short_address_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchBridge;
using orvane::test::VbenchModule;
using orvane::test::VbenchScenario;

VbenchScenario ShortAddressScenario() {
    VbenchBridge bridge;
    VbenchModule page0;
    page0.target = 0;
    VbenchModule selected;
    selected.target = 1;
    selected.extra = "short_addresses = selected-page\n";
    bridge.modules = {page0, selected};
    VbenchScenario scenario;
    scenario.bridges = {bridge};
    return scenario;
}

class ShortAddressTest : public LineBenchSuite<ShortAddressTest> {
  protected:
    static void SetUpTestSuite() { StartBench(ShortAddressScenario()); }

    std::vector<uint8_t> Image(int target, uint16_t address) {
        auto bytes = bench_->ReadRegisters(address, 1, "0:" + std::to_string(target));
        return bytes ? *bytes : std::vector<uint8_t>{};
    }
};

TEST_F(ShortAddressTest, ShortAddressesLandOnPage0OrOnTheSelectedPage) {
    for (int target : {0, 1}) {
        SCOPED_TRACE(target);
        const std::string t = "target=" + std::to_string(target);
        ASSERT_EQ(Ask(t + " config rmi pl=i2c pull-ups=yes speed=400 attn=none"), "<config status=\"ok\"/>");
        ASSERT_EQ(Ask(t + " power on"), "<power status=\"ok\"/>");
        // Select page 2, then one short and one full address.
        ASSERT_EQ(Ask(t + " rmi wr=00FF02 wr=0040AA wr=0313BB"),
                  "<rmi><wr count=\"3\"/><wr count=\"3\"/><wr count=\"3\"/></rmi>");
        EXPECT_EQ(Ask(t + " rmi wr=0040 rd=1"),
                  "<rmi><wr count=\"2\"/><rd data=\"AA\" status=\"00\"/></rmi>");
        const bool selected = target == 1;
        EXPECT_EQ(Image(target, 0x0240), std::vector<uint8_t>{uint8_t(selected ? 0xAA : 0x00)});
        EXPECT_EQ(Image(target, 0x0040), std::vector<uint8_t>{uint8_t(selected ? 0x00 : 0xAA)});
        // A full address carries its page and leaves the selected page alone.
        EXPECT_EQ(Image(target, 0x0313), std::vector<uint8_t>{0xBB});
        EXPECT_EQ(bench_->ModuleState("0:" + std::to_string(target))["page"], "2");
    }
}

TEST(ShortAddressScenarioTest, RefusesAnUnknownValue) {
    orvane::test::VbenchProcess bench;
    EXPECT_FALSE(bench.StartWithText("[bridge]\n[module]\nshort_addresses = page2\n"));
}

}  // namespace
