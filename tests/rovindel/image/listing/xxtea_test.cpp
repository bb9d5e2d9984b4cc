// The XXTEA cipher and the flash-data cipher step built on it.
#include "rovindel/image/listing/xxtea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace xxtea_test {

using rovindel::XxteaKey;

TEST(Xxtea, PublishedVectorForTwoWords) {
    // The published all-zero test vector of XXTEA (two words, zero key).
    uint32_t v[2] = {0, 0};
    rovindel::XxteaEncodeWords(v, 2, XxteaKey{0, 0, 0, 0});
    EXPECT_EQ(v[0], 0x053704ABu);
    EXPECT_EQ(v[1], 0x575D8C80u);
    rovindel::XxteaDecodeWords(v, 2, XxteaKey{0, 0, 0, 0});
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], 0u);
}

struct BlockVector {
    XxteaKey key;
    uint32_t plain[4];
    uint32_t cipher[4];
};

TEST(Xxtea, FourWordBlocks) {
    // Four-word results worked out with a separate implementation of the
    // published algorithm (19 cycles for n = 4).
    const BlockVector vectors[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {0xE6C8D5FF, 0x070FB6E4, 0x98A534F7, 0xAC03E399}},
        {{0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321},
         {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C},
         {0x68C96DAA, 0x56ED93EC, 0xAAE03214, 0x3EA38979}},
    };
    for (const BlockVector& vector : vectors) {
        uint32_t v[4];
        std::memcpy(v, vector.plain, sizeof v);
        rovindel::XxteaEncodeWords(v, 4, vector.key);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>(vector.cipher, vector.cipher + 4));
        rovindel::XxteaDecodeWords(v, 4, vector.key);
        EXPECT_EQ(std::vector<uint32_t>(v, v + 4), std::vector<uint32_t>(vector.plain, vector.plain + 4));
    }
}

TEST(XxteaBlocks, BytesAreLittleEndianWords) {
    // Block 0 keeps the key as it is, so the step equals the four-word cipher.
    std::vector<uint8_t> bytes(16);
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    XxteaKey key{0x12345678, 0x9ABCDEF0, 0x0FEDCBA9, 0x87654321};
    ASSERT_TRUE(rovindel::XxteaEncodeBlocks(bytes.data(), bytes.size(), 16, key));
    const uint8_t expected[16] = {0xAA, 0x6D, 0xC9, 0x68, 0xEC, 0x93, 0xED, 0x56,
                                  0x14, 0x32, 0xE0, 0xAA, 0x79, 0x89, 0xA3, 0x3E};
    EXPECT_EQ(bytes, std::vector<uint8_t>(expected, expected + 16));
    EXPECT_EQ(key[0], 0x12345678u);
}

// Block b is enciphered under key word 0 with b added to its low byte and
// b / 256 to the next, each without carry.
uint32_t KeyWordForBlock(uint32_t entry, uint32_t b) {
    const uint32_t low = (entry + b) & 0xFF;
    const uint32_t next = ((entry >> 8) + (b >> 8)) & 0xFF;
    return (entry & 0xFFFF0000u) | next << 8 | low;
}

TEST(XxteaBlocks, KeyWordZeroIsTweakedPerBlockAndLeftAdjusted) {
    EXPECT_EQ(KeyWordForBlock(0x123456FF, 1), 0x12345600u);  // hand-worked: no carry into the next byte
    EXPECT_EQ(KeyWordForBlock(0x12345678, 256), 0x12345778u);
    EXPECT_EQ(KeyWordForBlock(0x1234FFFF, 257), 0x12340000u);
    const size_t blocks = 258;
    std::vector<uint8_t> bytes(16 * blocks);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> plain = bytes;
    const XxteaKey entry{0x1234FFFF, 1, 2, 3};
    XxteaKey key = entry;
    ASSERT_TRUE(
        rovindel::XxteaEncodeBlocks(bytes.data(), bytes.size(), static_cast<int64_t>(bytes.size()), key));
    EXPECT_EQ(key[0], KeyWordForBlock(entry[0], blocks - 1));
    EXPECT_EQ(key[1], 1u);
    for (uint32_t b : {0u, 1u, 255u, 256u, 257u}) {
        uint32_t v[4];
        std::memcpy(v, plain.data() + 16 * b, 16);
        XxteaKey blockKey = entry;
        blockKey[0] = KeyWordForBlock(entry[0], b);
        rovindel::XxteaEncodeWords(v, 4, blockKey);
        EXPECT_EQ(std::memcmp(v, bytes.data() + 16 * b, 16), 0) << "block " << b;
    }
    // A negative length deciphers with the same key schedule.
    key = entry;
    ASSERT_TRUE(
        rovindel::XxteaEncodeBlocks(bytes.data(), bytes.size(), -static_cast<int64_t>(bytes.size()), key));
    EXPECT_EQ(bytes, plain);
}

TEST(XxteaBlocks, PartialBlocksNeedWholeBlocksOfRoom) {
    std::vector<uint8_t> bytes(32, 0x5A);
    XxteaKey key{1, 2, 3, 4};
    // 17 bytes take two whole blocks: 31 bytes of room are refused untouched.
    EXPECT_FALSE(rovindel::XxteaEncodeBlocks(bytes.data(), 31, 17, key));
    EXPECT_EQ(bytes, std::vector<uint8_t>(32, 0x5A));
    EXPECT_EQ(key[0], 1u);
    EXPECT_TRUE(rovindel::XxteaEncodeBlocks(bytes.data(), 32, 17, key));
    EXPECT_NE(bytes[31], 0x5A);
    EXPECT_TRUE(rovindel::XxteaEncodeBlocks(nullptr, 0, 0, key));
}

}  // namespace xxtea_test
