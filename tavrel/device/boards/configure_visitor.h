#pragma once

#include <cstdint>

#include "tavrel/device/boards/protocol.h"
#include "tavrel/device/tplx_wrapper.h"

namespace Tplx {

// Configures a board's target bus from its protocol: one library call per kind.
class TplxConfigureByProtocolVisitor : public IProtocolVisitor {
  public:
    TplxConfigureByProtocolVisitor(TplxApiLibWrapper* wrapper, TplxHandle handle, uint32_t timeoutMs)
        : wrapper_(wrapper), handle_(handle), timeoutMs_(timeoutMs) {}

    void VisitSPI(const IProtocol& protocol, const ISPIProtocol& spi) override;
    void VisitI2C(const Shared::I2CProtocol& protocol) override;
    void VisitHID(const IProtocol& protocol) override;

    // Program result of the visit; 0 before one.
    int32_t Result() const { return result_; }

  private:
    TplxApiLibWrapper* wrapper_;
    TplxHandle handle_;
    uint32_t timeoutMs_;
    int32_t result_ = 0;
};

// The library's attention mode for a protocol: with the line callback,
// polarity 0, 1, 2 give low, high, both; anything else none.
EAttention AttentionArgument(const ProtocolSettings& settings);
// A set pull-up flag is "on" (0), a clear one "off" (1).
EPullups PullupArgument(bool flag);

}  // namespace Tplx
