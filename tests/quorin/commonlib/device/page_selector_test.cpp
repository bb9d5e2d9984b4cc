/*
 * Checks when PageSelector writes the page register, found at offset 0xFF of each 256-byte page,
 * and when it skips that. PagedDevice and its selector call each other: a transfer asks the
 * selector for its page, the selector writes the page number through the same device, and the
 * device reports finished writes back. The tests compare the recorded page numbers, so a missing
 * or repeated selection shows up in the list.
 */
#include "quorin/commonlib/device/page_selector.h"

#include <gtest/gtest.h>

#include <vector>

#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/protocol.h"

namespace commonlib {
namespace page_selector_test {

// A device whose writes go through its selector as the library devices' do,
// recording the page-register writes and failing them on request.
class PagedDevice final : public Device {
  public:
    Result open() override { return results::kSuccess; }
    Result close() override { return results::kSuccess; }
    Result read(RegisterRequest* request, uint32_t) override { return selector.selectPage(request->address); }
    Result write(RegisterRequest* request, uint32_t timeoutMs) override {
        // The selector's own write to 0x00FF enters here a second time. The recursion ends there
        // because an address at offset 0xFF needs no page selected first.
        const Result selected = selector.selectPage(request->address);
        if (!selected.ok()) return selected;
        // Address and time-out together pick out the selector's writes: a caller's write to 0x03FF
        // with 200 ms is not recorded.
        if (request->address == 0x00FF && timeoutMs == PageSelector::kWriteTimeoutMs) {
            pagesWritten.push_back(request->buffer[0]);
            // Leaves after recording but before noteWrite(), so a failed attempt is listed too;
            // that gives {3, 3} when the same read is repeated.
            if (failPageWrites) return results::kTplxError;
        }
        selector.noteWrite(request->address, request->length);
        return results::kSuccess;
    }
    uint32_t bootloaderEntryDelay() const override { return 1; }
    uint32_t resetDelay() const override { return 1; }
    bool isHid() const override { return false; }
    bool isRmiModeOn() const override { return true; }
    Result reopen() override { return results::kNotSupported; }
    Result setRmiMode(bool) override { return results::kNotSupported; }
    Result getHidAttributes(uint16_t&, uint16_t&, uint16_t&) override { return results::kNotSupported; }
    Protocol& getProtocol() override { return protocol; }

    PageSelector selector{*this};
    std::vector<uint8_t> pagesWritten;
    bool failPageWrites = false;
    NullProtocol protocol;
};

Result ReadAt(PagedDevice& device, uint16_t address) {
    uint8_t byte = 0;
    RegisterRequest request{address, 1, &byte};
    return device.read(&request, 100);
}

TEST(PageSelectorTest, WritesThePageOnlyWhenItChanges) {
    PagedDevice device;
    EXPECT_TRUE(ReadAt(device, 0x0312).ok());
    EXPECT_TRUE(ReadAt(device, 0x0320).ok());
    EXPECT_TRUE(ReadAt(device, 0x04FF).ok());  // the page register is on every page
    EXPECT_EQ(device.pagesWritten, std::vector<uint8_t>{0x03});
    EXPECT_TRUE(ReadAt(device, 0x0410).ok());
    EXPECT_EQ(device.pagesWritten, (std::vector<uint8_t>{0x03, 0x04}));
    EXPECT_TRUE(device.selector.valid());
    EXPECT_EQ(device.selector.page(), 0x04);
}

TEST(PageSelectorTest, AFailedPageWriteIsWrittenAgainNextTime) {
    PagedDevice device;
    device.failPageWrites = true;
    EXPECT_EQ(ReadAt(device, 0x0312).code, 8);
    EXPECT_FALSE(device.selector.valid());
    EXPECT_EQ(device.selector.page(), 0xFF);
    device.failPageWrites = false;
    EXPECT_TRUE(ReadAt(device, 0x0312).ok());
    EXPECT_EQ(device.pagesWritten, (std::vector<uint8_t>{0x03, 0x03}));
}

TEST(PageSelectorTest, APageWrittenBehindItsBackOrAResetIsSelectedAgain) {
    PagedDevice device;
    EXPECT_TRUE(ReadAt(device, 0x0312).ok());
    // The caller selects page 5 itself: the device is no longer on page 3.
    uint8_t page = 0x05;
    // Causes no page selection itself, but noteWrite() is told of it, so the next read at 0x0312
    // has to select page 3 anew.
    RegisterRequest own{0x03FF, 1, &page};
    EXPECT_TRUE(device.write(&own, 200).ok());
    EXPECT_TRUE(ReadAt(device, 0x0312).ok());
    // After a reset the device is back on page 0.
    device.selector.forget();
    EXPECT_TRUE(ReadAt(device, 0x0312).ok());
    EXPECT_EQ(device.pagesWritten, (std::vector<uint8_t>{0x03, 0x03, 0x03}));
}

}  // namespace
}  // namespace commonlib
