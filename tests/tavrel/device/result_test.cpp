/*
 * Checks the program code MapTplxResult gives for each of a list of library codes.
 */
#include "tavrel/device/result.h"

#include <gtest/gtest.h>

#include <climits>

namespace result_test {

TEST(MapTplxResultTest, PassesConnectionFailuresAndMapsTheRest) {
    struct Case {
        int32_t library;
        int32_t program;
    };
    // 206 passes unchanged while 205 becomes 4096; 506 joins 505, and both int32_t extremes end at
    // 4096.
    const Case cases[] = {
        {0, 0},       {1, 1},       {7, 7},       {8, 4096},    {201, 4096},        {206, 206},
        {205, 4096},  {406, 4114},  {505, 505},   {506, 505},   {507, 4096},        {-1, 4096},
        {INT_MIN, 4096}, {INT_MAX, 4096}, {4096, 4096},
    };
    for (const Case& c : cases) EXPECT_EQ(MapTplxResult(c.library), c.program) << c.library;
}

}  // namespace
