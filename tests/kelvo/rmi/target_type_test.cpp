/*
 * Checks three functions over the numeric target type: one derives it from facts about a HID
 * device, one turns it into a display name, and one says whether that type's reports state their
 * own byte count. The first two are driven by tables whose failure messages carry the row's type
 * or label, the last by a sweep of values. The tests share no state and can run in any order.
 */
#include "kelvo/rmi/target_type.h"

#include <gtest/gtest.h>

namespace target_type_test {

using namespace kelvo;

TEST(TargetTypeTest, Names) {
    // Numbers without a name of their own, such as 4 and 243, must give the same text as 240.
    const std::pair<uint32_t, const char*> names[] = {
        {0, "HID Device (RMI compatible)"},
        {1, "HID/USB (SPC)"},
        {2, "HID/I2C (SPB)"},
        {3, "HID/USB"},
        {240, "HID Device."},
        {241, "HID Finger Device"},
        {242, "HID Pen Device"},
        {255, "HID Virtual Device"},
        {4, "HID Device."},
        {243, "HID Device."},
        {0xFFFFFFFF, "HID Device."},
    };
    for (const auto& [type, name] : names) EXPECT_STREQ(TargetTypeName(type), name) << type;
}

struct ClassifyCase {
    const char* name;
    TargetTypeInputs inputs;
    uint32_t type;
};

TEST(TargetTypeTest, Classification) {
    // Starts from default inputs with only rmiCapable set, so a row lists just what it changes.
    auto rmi = [](auto change) {
        TargetTypeInputs in;
        in.rmiCapable = true;
        change(in);
        return in;
    };
    const ClassifyCase cases[] = {
        {"plain HID", {}, 240},
        {"finger",
         [] {
             TargetTypeInputs in;
             // Input 05 alone gives pen (242); with 01 declared too, finger (241) wins.
             in.declaresInput01 = true;
             in.declaresInput05 = true;
             return in;
         }(),
         241},
        {"pen",
         [] {
             TargetTypeInputs in;
             in.declaresInput05 = true;
             return in;
         }(),
         242},
        {"RMI over USB", rmi([](TargetTypeInputs&) {}), 0},
        {"identity says I2C", rmi([](TargetTypeInputs& in) {
             // The identity outranks the other signs: protocol 1 gives 2 despite feature 0E, and
             // protocol 2 gives 3 despite the I2C bus.
             in.extendedFeature = true;
             in.physicalProtocol = 1;
             in.declaresFeature0E = true;
         }),
         2},
        {"identity says USB", rmi([](TargetTypeInputs& in) {
             in.extendedFeature = true;
             in.physicalProtocol = 2;
             in.onI2cBus = true;
         }),
         3},
        {"bridge-lite", rmi([](TargetTypeInputs& in) {
             // Feature 0E outranks the bus: onI2cBus alone gives 2, both together give 1.
             in.declaresFeature0E = true;
             in.onI2cBus = true;
         }),
         1},
        {"on the I2C bus", rmi([](TargetTypeInputs& in) { in.onI2cBus = true; }), 2},
        {"product names I2C", rmi([](TargetTypeInputs& in) { in.product = "Touch I2C Module"; }), 2},
        {"lower-case i2c is not I2C", rmi([](TargetTypeInputs& in) { in.product = "touch i2c"; }), 0},
        {"RMI capable with finger", rmi([](TargetTypeInputs& in) { in.declaresInput01 = true; }), 0},
    };
    for (const ClassifyCase& c : cases) EXPECT_EQ(ClassifyTargetType(c.inputs), c.type) << c.name;
}

// Only the SPB form's modules may mean "the expected chunk" by a count of 0.
TEST(TargetTypeTest, OnlyTheSpbFormLeavesTheCountUnsaid) {
    // The sweep runs one past the byte range; the largest 32-bit value is checked separately
    // below.
    for (uint32_t type = 0; type <= 0x100; ++type) {
        // The virtual type is exempt along with the SPB one.
        const bool spb = type == kTargetI2cSpb || type == kTargetVirtual;
        EXPECT_EQ(ReportsCarryTheirCount(type), !spb) << type;
    }
    EXPECT_TRUE(ReportsCarryTheirCount(0xFFFFFFFFu));
}

}  // namespace
