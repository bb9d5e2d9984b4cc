/*
 * Turns a protocol's settings into the library call that configures the board's target. The
 * protocol's kind picks the visit method, which leaves its mapped outcome in result_ for the
 * caller to read through Result() afterwards. Protocols with extra settings are refused before the
 * library is called, so the target's configuration stays as it was.
 */
#include "tavrel/device/boards/configure_visitor.h"

#include "tavrel/device/result.h"

namespace Tplx {

EAttention AttentionArgument(const ProtocolSettings& settings) {
    // The mode outranks the polarity: polarity 1 still gives none unless attention is by line.
    if (settings.attentionMode != ProtocolSettings::kAttentionByLine) return eAttentionNone;
    switch (settings.attentionPolarity) {
        case 0: return eAttentionLow;
        case 1: return eAttentionHigh;
        case 2: return eAttentionHighLow;
        default: return eAttentionNone;
    }
}

EPullups PullupArgument(bool flag) {
    return flag ? ePullupsOn : ePullupsOff;
}

void TplxConfigureByProtocolVisitor::VisitSPI(const IProtocol& protocol, const ISPIProtocol& spi) {
    if (protocol.GetExtraSettings() != nullptr) {
        result_ = kTavrelProtocolNotConfigurable;
        return;
    }
    const ProtocolSettings& s = protocol.Settings();
    // SPI is set to 16-bit addresses because its transfers carry the direction in bit 15: a read
    // of 0x0034 goes out as 0x8034. I2C transfers pass only the low byte, hence 8-bit there.
    result_ = MapTplxResult(wrapper_->Tplx_ConfigSpiRmi(
        handle_, s.targetIndex, eRmiAddress16Bit, eModuleModeSlave, PullupArgument(s.attentionPullup),
        eSlaveSelectActiveLow, spi.GetByteDelay(), spi.GetBitRate(), spi.GetSpiMode(), AttentionArgument(s),
        timeoutMs_));
}

void TplxConfigureByProtocolVisitor::VisitI2C(const Shared::I2CProtocol& protocol) {
    if (protocol.GetExtraSettings() != nullptr) {
        result_ = kTavrelProtocolNotConfigurable;
        return;
    }
    const ProtocolSettings& s = protocol.Settings();
    // Only exactly 100 selects 100; any other value, such as 0 or 1000, becomes 400.
    const EI2CSpeed speed = protocol.speedKhz == 100 ? 100 : 400;
    result_ = MapTplxResult(wrapper_->Tplx_ConfigI2CRegEx2(handle_, s.targetIndex, eRmiAddress8Bit,
                                                           PullupArgument(protocol.busPullup),
                                                           PullupArgument(s.attentionPullup), speed,
                                                           AttentionArgument(s), timeoutMs_));
}

void TplxConfigureByProtocolVisitor::VisitHID(const IProtocol& protocol) {
    if (protocol.GetExtraSettings() != nullptr) {
        result_ = kTavrelProtocolNotConfigurable;
        return;
    }
    const ProtocolSettings& s = protocol.Settings();
    result_ = MapTplxResult(wrapper_->Tplx_ConfigRmiNative(handle_, s.targetIndex, AttentionArgument(s), timeoutMs_));
}

}  // namespace Tplx
