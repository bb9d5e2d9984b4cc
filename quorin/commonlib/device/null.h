/*
 * Each answer is fixed and no state changes between calls, so calls need no order and a caller
 * learns from the first open that there is no connection.
 */
#pragma once

#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/protocol.h"

namespace commonlib {

// The device of a configuration that names no connection: everything but the
// constant answers is refused with "nullPointer".
class NullDevice final : public Device {
  public:
    Result open() override { return results::kNullPointer; }
    Result close() override { return results::kNullPointer; }
    Result read(RegisterRequest*, uint32_t) override { return results::kNullPointer; }
    Result write(RegisterRequest*, uint32_t) override { return results::kNullPointer; }
    uint32_t bootloaderEntryDelay() const override { return 1; }
    uint32_t resetDelay() const override { return 1; }
    bool isHid() const override { return false; }
    bool isRmiModeOn() const override { return true; }
    Result reopen() override { return results::kNullPointer; }
    Result setRmiMode(bool) override { return results::kNullPointer; }
    // The three outputs keep whatever the caller put in them, so check the result before using
    // them.
    Result getHidAttributes(uint16_t&, uint16_t&, uint16_t&) override { return results::kNullPointer; }
    Protocol& getProtocol() override { return protocol_; }

  private:
    // Carries supported = false, and its accept leads a visitor to the NullProtocol slot.
    NullProtocol protocol_;
};

}  // namespace commonlib
