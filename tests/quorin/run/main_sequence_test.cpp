// The exit status of a run's result code.
#include "quorin/run/main_sequence.h"

#include <gtest/gtest.h>

namespace main_sequence_test {

// Runs ExitStatusOf over a table of codes on both sides of the 0 to 255 range.
TEST(ExitStatusTest, TheCodeWhenItFitsElse255NeverZeroForAFailure) {
    // POSIX keeps the low 8 bits of an exit status, so 256 and 512 passed on unchanged would read
    // as 0, a success.
    const std::pair<int32_t, int> cases[] = {{0, 0},     {1, 1},     {12, 12},         {255, 255},
                                             {256, 255}, {512, 255}, {1013, 255},      {1016, 255},
                                             {-1, 255},  {-2, 255},  {2147483647, 255}};
    for (const auto& [code, status] : cases) EXPECT_EQ(quorin::ExitStatusOf(code), status) << code;
}

}  // namespace main_sequence_test
