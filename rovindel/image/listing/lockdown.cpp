// The lockdown block of bootloaders before version 7.
#include <string>

#include "rovindel/image/listing/filler.h"
#include "rovindel/image/listing/hex_listing.h"

namespace rovindel {

namespace {

constexpr size_t kLockdownSize = 80;
constexpr size_t kLockdownWordsAt = 12;
constexpr int kLockdownWords = 32;

}  // namespace

// Build id (most significant byte first), nine salted filler bytes, the 32
// lockdown words (0xFFFF when absent) and the Fletcher-32 of the 76 bytes before it.
std::vector<uint8_t> KivraHex::LockdownBlock() const {
    std::vector<uint8_t> block(kLockdownSize, 0);
    const uint32_t buildId = static_cast<uint32_t>(symbols_.Value("CFG_FIRMWARE_BUILD_ID"));
    block[0] = static_cast<uint8_t>(buildId >> 16);
    block[1] = static_cast<uint8_t>(buildId >> 8);
    block[2] = static_cast<uint8_t>(buildId);
    for (size_t i = 0; i < 9; ++i) {
        const uint32_t r = NextFillerNumber();
        block[3 + i] = static_cast<uint8_t>(block[i] * (r % 254 + 1));
    }
    for (int w = 0; w < kLockdownWords; ++w) {
        const std::string name =
            std::string("CFG_UI_LOCKDOWN_WORD") + (w < 10 ? "0" : "") + std::to_string(w);
        const uint32_t value = symbols_.Has(name) ? static_cast<uint32_t>(symbols_.Value(name)) : 0xFFFF;
        block[kLockdownWordsAt + 2 * w] = static_cast<uint8_t>(value);
        block[kLockdownWordsAt + 2 * w + 1] = static_cast<uint8_t>(value >> 8);
    }
    StoreFletcher32(block.data() + kLockdownSize - 4, block.data(), (kLockdownSize - 4) / 2);
    return block;
}

}  // namespace rovindel
