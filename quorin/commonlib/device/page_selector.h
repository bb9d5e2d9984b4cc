#pragma once

#include <cstdint>

#include "quorin/commonlib/result.h"

namespace commonlib {

class Device;

// Remembers the page last written to the page-select register (0xFF of every
// page) so that transfers on one page write it only once.
class PageSelector {
  public:
    static constexpr uint16_t kPageRegister = 0x00FF;
    static constexpr uint32_t kWriteTimeoutMs = 1000;

    explicit PageSelector(Device& owner) : owner_(owner) {}

    // Makes the page of `address` the selected one, writing the page register
    // through the owner's write unless the page is known to be selected. The
    // nested call from that write succeeds at once.
    Result selectPage(uint16_t address);
    // The device's page is no longer known (closed, re-opened, reset, or the
    // page register written behind the selector's back).
    void forget();
    // Called for every write the owner makes: a caller's own write over the page
    // register changes the page without the selector.
    void noteWrite(uint16_t address, uint16_t length);

    bool valid() const { return valid_; }
    uint8_t page() const { return page_; }

  private:
    Device& owner_;
    bool valid_ = false;
    uint8_t page_ = 0xFF;
    bool busy_ = false;
};

}  // namespace commonlib
