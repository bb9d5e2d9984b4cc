// Caller data into a configuration area: zeros after it, and the Fletcher-32
// trailer over big-endian words, an odd last byte padded into one more word.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rovindel/flash/config/area_fill.h"

namespace rovindel::test {
namespace area_fill_test {

// Fletcher-32 written out word by word from the description, apart from the engine's.
uint32_t ReferenceChecksum(const std::vector<uint8_t>& bytes, size_t count) {
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (size_t i = 0; i < count; i += 2) {
        const uint32_t word = uint32_t{bytes[i]} << 8 | (i + 1 < count ? bytes[i + 1] : 0);
        sum1 += word;
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 += sum1;
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    return sum2 << 16 | sum1;
}

struct FillCase {
    size_t area;
    size_t data;
};

class AreaFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(AreaFillTest, DataThenZerosThenTheTrailerInItsByteOrder) {
    const FillCase c = GetParam();
    std::vector<uint8_t> data(c.data);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0xF0 - 3 * i);
    std::vector<uint8_t> area(c.area, 0xEE);
    ASSERT_TRUE(FillWithChecksum(area, data.data(), data.size()));
    ASSERT_EQ(area.size(), c.area);
    const size_t body = c.area - 4;
    for (size_t i = 0; i < body; ++i) {
        EXPECT_EQ(area[i], i < data.size() ? data[i] : 0) << i;
    }
    const uint32_t sum = ReferenceChecksum(area, body);
    EXPECT_EQ(area[body], static_cast<uint8_t>(sum >> 8));
    EXPECT_EQ(area[body + 1], static_cast<uint8_t>(sum));
    EXPECT_EQ(area[body + 2], static_cast<uint8_t>(sum >> 24));
    EXPECT_EQ(area[body + 3], static_cast<uint8_t>(sum >> 16));
}

// Even and odd bodies, short data, data that fills the area (its last bytes
// give way to the trailer), no data at all, and a bare trailer.
INSTANTIATE_TEST_SUITE_P(Sizes, AreaFillTest,
                         ::testing::Values(FillCase{48, 10}, FillCase{15, 3}, FillCase{15, 15}, FillCase{48, 0},
                                           FillCase{4, 0}, FillCase{4096, 4000}));

TEST(AreaFillChecksTest, AKnownValueAndTheRefusals) {
    // Words 0x0102, 0x0300: sum1 0xFFFF+0x0102 -> 0x0102, +0x0300 -> 0x0402;
    // sum2 0xFFFF+0x0102 -> 0x0102, +0x0402 -> 0x0504.
    const uint8_t bytes[3] = {0x01, 0x02, 0x03};
    EXPECT_EQ(AreaChecksum(bytes, 3), 0x05040402u);
    EXPECT_EQ(AreaChecksum(bytes, 0), 0xFFFFFFFFu);

    std::vector<uint8_t> area(8, 0xEE);
    const std::vector<uint8_t> before = area;
    const uint8_t data[9] = {};
    EXPECT_FALSE(FillWithChecksum(area, data, 9));  // past the area
    std::vector<uint8_t> tiny(3, 0xEE);
    EXPECT_FALSE(FillWithChecksum(tiny, data, 1));  // no room for the trailer
    EXPECT_FALSE(FillWithChecksum(area, nullptr, 2));
    EXPECT_EQ(area, before);
    EXPECT_EQ(tiny, std::vector<uint8_t>(3, 0xEE));
}

}  // namespace area_fill_test
}  // namespace rovindel::test
