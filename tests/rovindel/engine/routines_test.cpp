#include "rovindel/engine/routines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rovindel {
namespace routines_test {

// A plain reference: the textbook Fletcher-32 with the sums reduced modulo
// 65535 only at the end, and 0 represented as 0xFFFF as the folding form does.
uint32_t ReferenceFletcher32(const std::vector<uint16_t>& words) {
    uint64_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (uint16_t word : words) {
        sum1 = (sum1 + word) % 0xFFFF;
        sum2 = (sum2 + sum1) % 0xFFFF;
    }
    auto fold = [](uint64_t v) { return static_cast<uint32_t>(v == 0 ? 0xFFFF : v); };
    return fold(sum2) << 16 | fold(sum1);
}

std::vector<uint8_t> LittleEndian(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

TEST(Fletcher32, EmptyGivesAllOnes) {
    EXPECT_EQ(Fletcher32(nullptr, 0), 0xFFFFFFFFu);
}

TEST(Fletcher32, KnownValues) {
    // One word 0x0001: sum1 = 0xFFFF + 1 -> folds to 0x0001; sum2 = 0xFFFF + 1 -> 0x0001.
    std::vector<uint8_t> one = {0x01, 0x00};
    EXPECT_EQ(Fletcher32(one.data(), 1), 0x00010001u);
    // Little-endian words: bytes 0x34 0x12 are the word 0x1234.
    std::vector<uint8_t> word = {0x34, 0x12};
    uint32_t sum1 = 0xFFFF + 0x1234;
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    uint32_t sum2 = 0xFFFF + sum1;
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    EXPECT_EQ(Fletcher32(word.data(), 1), sum2 << 16 | sum1);
}

TEST(Fletcher32, MatchesReferenceOnLongAndExtremeData) {
    for (uint16_t fill : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x8001}}) {
        std::vector<uint16_t> words(5000, fill);
        for (size_t i = 0; i < words.size(); i += 7) words[i] = static_cast<uint16_t>(i * 40503u);
        std::vector<uint8_t> bytes = LittleEndian(words);
        EXPECT_EQ(Fletcher32(bytes.data(), words.size()), ReferenceFletcher32(words)) << fill;
    }
}

// The checksum as it is defined: both sums fold their carry back after every word.
uint32_t WordByWordFletcher32(const std::vector<uint8_t>& bytes, size_t wordCount) {
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (size_t i = 0; i < wordCount; ++i) {
        sum1 += uint32_t{bytes[2 * i]} | uint32_t{bytes[2 * i + 1]} << 8;
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 += sum1;
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    return sum2 << 16 | sum1;
}

struct Fill {
    const char* name;
    uint8_t (*byte)(size_t at, uint32_t& random);
};

TEST(Fletcher32, MatchesWordByWordAtEveryBlockEdge) {
    const Fill fills[] = {
        {"all 0xFF", [](size_t, uint32_t&) -> uint8_t { return 0xFF; }},
        {"all zero", [](size_t, uint32_t&) -> uint8_t { return 0; }},
        {"0xFF with one 0xFE", [](size_t at, uint32_t&) -> uint8_t { return at == 3 ? 0xFE : 0xFF; }},
        {"0x0001 words", [](size_t at, uint32_t&) -> uint8_t { return at % 2 == 0 ? 1 : 0; }},
        {"0xFFFE words", [](size_t at, uint32_t&) -> uint8_t { return at % 2 == 0 ? 0xFE : 0xFF; }},
        {"random", [](size_t, uint32_t& random) -> uint8_t {
             random = random * 1664525u + 1013904223u;
             return static_cast<uint8_t>(random >> 24);
         }},
    };
    // Lengths around one, two and three blocks of 359 words, long runs, and odd byte counts
    // whose trailing byte lies outside the words.
    const size_t byteCounts[] = {0,    1,    2,    3,    4,    715,  716,  717,  718,   719,   720,  721,
                                 1434, 1436, 1438, 1439, 2152, 2154, 2156, 4099, 10000, 65537, 262144};
    for (const Fill& fill : fills) {
        for (size_t count : byteCounts) {
            uint32_t random = static_cast<uint32_t>(count) * 2654435761u;
            std::vector<uint8_t> bytes(count);
            for (size_t i = 0; i < count; ++i) bytes[i] = fill.byte(i, random);
            const size_t words = count / 2;
            EXPECT_EQ(Fletcher32(bytes.data(), words), WordByWordFletcher32(bytes, words))
                << fill.name << ", " << count << " bytes";
        }
    }
}

TEST(Fletcher32, ReadsUnalignedData) {
    std::vector<uint16_t> words = {0x1111, 0x2222, 0xABCD};
    std::vector<uint8_t> bytes = LittleEndian(words);
    std::vector<uint8_t> shifted(1, 0xEE);
    shifted.insert(shifted.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(Fletcher32(shifted.data() + 1, words.size()), Fletcher32(bytes.data(), words.size()));
}

TEST(ReadU32, LittleEndianAtAnyOffset) {
    const uint8_t bytes[] = {0x00, 0x78, 0x56, 0x34, 0x12, 0xFF};
    EXPECT_EQ(ReadU32(bytes + 1), 0x12345678u);
    EXPECT_EQ(ReadU32(bytes + 2), 0xFF123456u);
}

}  // namespace
}  // namespace rovindel
