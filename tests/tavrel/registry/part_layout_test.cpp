// Where a packet part lies in its register, and the parts that lie outside it.

#include <gtest/gtest.h>

#include <vector>

#include "tavrel/device/registry/part_layout.h"

namespace part_layout_test {

// One request and its expected layout. Where fits is false there is no layout, and the zeros in
// whole and start are not compared.
struct Case {
    const char* what;
    RegisterId id;
    // The sizes of the register's parts in order; a single packet has its size first and zeros
    // after it.
    std::vector<int> sizes;
    size_t length;
    bool fits;
    size_t whole;
    size_t start;
};

// The start is the sum of the sub-packets before the part plus the offset: for sub-packet 3,
// offset 1 of 2, 3, 4, 5 it is 2 + 3 + 4 + 1 = 10, in a whole of 14. In byte mode the part index
// is the start itself. A request fits when start plus length stays within the whole, so 13 + 2 =
// 15 is refused against 14.
TEST(PartLayoutTest, PartsAreFoundInsideTheirWholeRegisterOrRefused) {
    const Case cases[] = {
        {"sub-packet 3, offset 1 of 2,3,4,5", SubpacketPart(0x12, 2, 8, 3, 1), {2, 3, 4, 5}, 1, true, 14, 10},
        {"the last byte of the last sub-packet", SubpacketPart(0x12, 2, 8, 3, 4), {2, 3, 4, 5}, 1, true, 14, 13},
        {"the first sub-packet whole", SubpacketPart(0x12, 2, 8, 0, 0), {2, 3, 4, 5}, 2, true, 14, 0},
        {"byte 4 of a 6-byte packet", BytePart(0x55, 2, 3, 4), {6, 0, 0, 0, 0, 0}, 1, true, 6, 4},
        {"byte mode ignores the offset", RegisterId{0x55, 2, 3, true, 4, 9, false}, {6, 0, 0, 0, 0, 0}, 2, true, 6, 4},
        {"nothing to move", BytePart(0x55, 2, 3, 5), {6, 0, 0, 0, 0, 0}, 0, true, 6, 5},
        // Faults: nothing may be read or written past the part or the register.
        {"a sub-packet the device lacks", SubpacketPart(0x12, 2, 8, 3, 0), {4, 4, 4}, 1, false, 0, 0},
        {"an offset beyond its sub-packet", SubpacketPart(0x12, 2, 8, 1, 3), {2, 3, 4, 5}, 1, false, 0, 0},
        {"an offset into an empty sub-packet", SubpacketPart(0x12, 2, 8, 2, 0), {5, 0, 0, 0, 4}, 1, false, 0, 0},
        {"a negative offset", SubpacketPart(0x12, 2, 8, 1, -1), {2, 3, 4, 5}, 1, false, 0, 0},
        {"a negative part", BytePart(0x55, 2, 3, -1), {6, 0, 0, 0, 0, 0}, 1, false, 0, 0},
        {"a byte past the packet", BytePart(0x55, 2, 3, 6), {6, 0, 0, 0, 0, 0}, 1, false, 0, 0},
        {"a length past the register's end", SubpacketPart(0x12, 2, 8, 3, 4), {2, 3, 4, 5}, 2, false, 0, 0},
        {"a byte-mode length past the end", BytePart(0x55, 2, 3, 6), {8, 0, 0, 0, 0, 0, 0, 0}, 3, false, 0, 0},
        {"a register of no parts", BytePart(0x55, 2, 3, 0), {}, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto layout = LayOutPart(c.id, c.sizes, c.length);
        // Fatal, so that a wrong refusal or acceptance ends the test here and the layout is read
        // only when there is one.
        ASSERT_EQ(layout.has_value(), c.fits) << c.what;
        if (!layout) continue;
        EXPECT_EQ(layout->whole, c.whole) << c.what;
        EXPECT_EQ(layout->start, c.start) << c.what;
    }
}

}  // namespace part_layout_test
