/*
 * Maps test ids to names and back through two lists, both built on first use and unchanged
 * afterwards. The registry is filtered from the table, and FindTestName searches the registry
 * only.
 */
#include "tavrel/plan/test_names.h"

#include <algorithm>

const std::vector<TestName>& TestNameTable() {
    static const std::vector<TestName> table = {
        {0, "None"},
        {1, "ConfigIDTest"},
        {2, "MoraineIDTest"},
        {3, "PackageIDTest"},
        {4, "ThqaTest"},
        {5, "ProductIDTest"},
        {6, "HidProductIDTest"},
        {7, "HidRevisionIDTest"},
        {8, "FullRawCapacitanceTest"},
        {9, "HighResistanceTest"},
        {10, "AttentionTest"},
        {11, "GpioOpens"},
        {12, "GpioShorts"},
        {19, "GuardPinShort"},
        {13, "ExtendedHighResistanceTest"},
        {0, "ExtendedHighResistance_RefImage"},
        {14, "AdcRangeTest"},
        {15, "SensorSpeedTest"},
        {16, "TRxOpenTest"},
        {17, "TRxGroundShortTest"},
        {18, "TRxToTRxAndTRxToVddTest"},
    };
    return table;
}

const std::vector<TestName>& TestNameRegistry() {
    // The initialiser runs once, even if several threads make the first call together. It keeps 20
    // of the table's 21 records, as id 0 occurs twice; since the first one wins, the table's order
    // decides which name an id gets.
    static const std::vector<TestName> registry = [] {
        std::vector<TestName> kept;
        for (const TestName& record : TestNameTable()) {
            const bool taken = std::any_of(kept.begin(), kept.end(),
                                           [&](const TestName& other) { return other.id == record.id; });
            if (!taken) kept.push_back(record);
        }
        return kept;
    }();
    return registry;
}

const TestName& FindTestName(std::string_view name) {
    const std::vector<TestName>& registry = TestNameRegistry();
    for (const TestName& record : registry) {
        if (record.name == name) return record;
    }
    // This is "None" only because that record heads the table; another record put before it would
    // become the fallback.
    return registry.front();
}
