// F01's extended queries as the bench lays them out by its keys: query 42
// after the sensor id, query 43 only when query 42 says so, its presence bits
// as far as its length reaches, then query 44; and the keys' limits. (Where
// the ids are served, the programs' table test reads through the bus.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/vbench_process.h"

namespace extended_queries_test {

// F01 at query base 0 with its other bases above the extended queries.
std::string Scenario(const std::string& keys) {
    return "[bridge]\n[module]\nfunction = 0x01 query=0x00 command=0x40 control=0x41 data=0x44\n" + keys;
}

TEST(ExtendedQueriesTest, TheLayoutFollowsThePresenceBits) {
    const struct {
        const char* name;
        std::string keys;
        std::vector<uint8_t> from21;  // F01 query + 21 onwards
    } cases[] = {
        {"both ids", "tool_id = T\nfirmware_id = F\n", {0x01, 0x03, 0x00, 0x00, 0x03}},
        {"sensor id first", "product_properties = 0x08\nfirmware_id = F\n", {0x00, 0x01, 0x03, 0x00, 0x00, 0x02}},
        {"query 1 bit 2 moves nothing", "product_properties = 0x04\ntool_id = T\n", {0x01, 0x03, 0x00, 0x00, 0x01}},
        {"query 44", "tool_id = T\nquery44 = 0x5A\n", {0x01, 0x03, 0x04, 0x00, 0x01, 0x5A}},
        {"a longer query 43", "firmware_id = F\nquery43_length = 5\n", {0x01, 0x05, 0x00, 0x00, 0x02, 0x00, 0x00}},
        {"too short for the ids", "tool_id = T\nquery43_length = 2\n", {0x01, 0x02, 0x00, 0x00, 0x00}},
        {"no query 43", "tool_id = T\nquery42 = 0x10\n", {0x10, 0x00}},
        {"further bits", "package_id = 1\nquery43_bits = 080800\n", {0x01, 0x02, 0x09, 0x08, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvane::test::VbenchProcess bench;
        ASSERT_TRUE(bench.StartWithText(Scenario(c.keys))) << bench.error();
        EXPECT_EQ(bench.ReadRegisters(21, c.from21.size()), c.from21);
        const auto properties = bench.ReadRegisters(1, 1);
        ASSERT_TRUE(properties.has_value());
        EXPECT_EQ((*properties)[0] & 0x80, 0x80);
    }
}

TEST(ExtendedQueriesTest, TheKeysKeepToTheirRanges) {
    const struct {
        const char* line;
        bool taken;
    } cases[] = {
        {"query42 = 0x31", true},         {"query42 = 256", false},     {"query43_length = 15", true},
        {"query43_length = 16", false},   {"query44 = 0", true},        {"query43_bits = 000102", true},
        {"query43_bits = 0001", false},   {"bus_device = 0x50", true},  {"bus_device = 0x50 A5A5", true},
        {"bus_device = 0x80", false},     {"bus_device = 0x50 XY", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        orvane::test::VbenchProcess bench;
        EXPECT_EQ(bench.StartWithText(Scenario(std::string(c.line) + "\n")), c.taken);
    }
}

}  // namespace extended_queries_test
