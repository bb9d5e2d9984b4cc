#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The tests the configuration may name, by id. The table holds one record per
// name; the registry keeps the first record of each id, so a name whose id is
// taken ("ExtendedHighResistance_RefImage", the reference-image limit entry)
// is no test name.
struct TestName {
    int32_t id = 0;
    std::string name;
};

// Every record, in the table's order.
const std::vector<TestName>& TestNameTable();
// The registered records, in the table's order.
const std::vector<TestName>& TestNameRegistry();
// The registered record of this exact name; "None" (id 0) when there is none.
const TestName& FindTestName(std::string_view name);
