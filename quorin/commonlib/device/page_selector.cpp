/*
 * Selecting a page goes through the owner's write, which may ask for a page again and report the
 * write here; busy_ marks that nested pass.
 */
#include "quorin/commonlib/device/page_selector.h"

#include "quorin/commonlib/device/interface.h"

namespace commonlib {

Result PageSelector::selectPage(uint16_t address) {
    if (busy_) return results::kSuccess;  // the page write below
    const auto page = static_cast<uint8_t>(address >> 8);
    // The page register is reachable from every page.
    if (valid_ && (address & 0xFF) == 0xFF) return results::kSuccess;
    if (valid_ && page == page_) return results::kSuccess;

    busy_ = true;
    uint8_t value = page;
    RegisterRequest request{kPageRegister, 1, &value};
    const Result result = owner_.write(&request, kWriteTimeoutMs);
    busy_ = false;
    if (result.ok()) {
        valid_ = true;
        page_ = page;
    } else {
        // After a failed write the controller's page is uncertain, so the next call writes it
        // again.
        forget();
    }
    return result;
}

void PageSelector::forget() {
    valid_ = false;
    page_ = 0xFF;
}

void PageSelector::noteWrite(uint16_t address, uint16_t length) {
    if (busy_) return;
    // Two bytes at 0x12FE reach the page register: 0xFE + 2 = 0x100, above 0xFF.
    if ((address & 0xFF) + static_cast<uint32_t>(length) > 0xFF) forget();
}

}  // namespace commonlib
