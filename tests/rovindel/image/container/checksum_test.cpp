#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../flat_image_writer.h"
#include "rovindel/image/checksum.h"
#include "rovindel/image/container/layout.h"

namespace checksum_test {

using imagetest::WriterFletcher32;

// Bytes of `count` from a small generator, or all 0xFF.
std::vector<uint8_t> Bytes(size_t count, bool allOnes) {
    std::vector<uint8_t> bytes(count, 0xFF);
    uint32_t random = static_cast<uint32_t>(count) * 2654435761u + 1;
    for (size_t i = 0; !allOnes && i < count; ++i) {
        random = random * 1664525u + 1013904223u;
        bytes[i] = static_cast<uint8_t>(random >> 24);
    }
    return bytes;
}

// Odd and even sizes around blocks of words: the whole-file checksum leaves a trailing odd
// byte out, the content checksum takes it as one more word with a zero high byte.
TEST(ImageChecksums, OddTrailingBytesMatchWordByWord) {
    for (bool allOnes : {true, false}) {
        for (size_t count : {size_t{3}, size_t{4}, size_t{5}, size_t{721}, size_t{722}, size_t{723}, size_t{1441},
                             size_t{1442}, size_t{10001}, size_t{262147}}) {
            const std::vector<uint8_t> bytes = Bytes(count, allOnes);
            const uint32_t whole = count < 4 ? 0xFFFFFFFFu : WriterFletcher32(bytes.data() + 4, (count - 4) / 2);
            EXPECT_EQ(rovindel::ImageChecksum(bytes.data(), count), whole) << count << (allOnes ? " ones" : "");

            std::vector<uint8_t> padded = bytes;
            if (count % 2 != 0) padded.push_back(0);
            EXPECT_EQ(rovindel::ContentChecksum(bytes.data(), count), WriterFletcher32(padded.data(), padded.size() / 2))
                << count << (allOnes ? " ones" : "");
        }
    }
}

}  // namespace checksum_test
