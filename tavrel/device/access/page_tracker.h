#pragma once

#include <cstdint>
#include <functional>

// The register page a device has selected, so an access writes the page
// register (0xFF of any page) only when its page differs.
class PageTracker {
  public:
    static constexpr uint16_t kNoPage = 0xFFFF;
    static constexpr uint16_t kPageRegister = 0x00FF;

    // One transfer to the device without page handling.
    using RawWrite = std::function<int32_t(uint16_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs)>;

    explicit PageTracker(RawWrite rawWrite) : rawWrite_(std::move(rawWrite)) {}

    // Makes the device's page the address's before the access. A write to the
    // page register records its first byte as the page (the write itself
    // follows); other accesses to the page register select nothing.
    int32_t Select(uint16_t address, bool isWrite, const uint8_t* data, uint32_t length, uint32_t timeoutMs);

    // Page number in the high byte, low byte 0; kNoPage when none is known.
    uint16_t Page() const { return page_; }
    void SetPage(uint16_t page) { page_ = page; }
    // The device's page is not known (reset, power change, failed transfer).
    void Forget() { page_ = kNoPage; }

  private:
    RawWrite rawWrite_;
    uint16_t page_ = kNoPage;
};
