/*
 * Decides before each register access whether a page write must go out first, and keeps the cached
 * page in step.
 */
#include "tavrel/device/access/page_tracker.h"

#include "tavrel/device/result.h"

int32_t PageTracker::Select(uint16_t address, bool isWrite, const uint8_t* data, uint32_t length,
                            uint32_t timeoutMs) {
    const bool pageRegister = (address & 0xFF) == 0xFF;
    if (pageRegister) {
        // An empty write selects nothing.
        if (isWrite && length >= 1 && data != nullptr) page_ = static_cast<uint16_t>(data[0] << 8);
        return kTavrelSuccess;
    }
    // With 0x0100 cached, address 0x0234 gives page 0x0200, so byte 0x02 is written first. kNoPage
    // has a nonzero low byte and never matches.
    const uint16_t page = address & 0xFF00;
    if (page == page_) return kTavrelSuccess;
    const uint8_t number = static_cast<uint8_t>(address >> 8);
    const int32_t result = rawWrite_(kPageRegister, &number, 1, timeoutMs);
    // After a failed select the device's page is not known.
    page_ = result == kTavrelSuccess ? page : kNoPage;
    return result;
}
