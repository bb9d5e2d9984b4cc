/*
 * Builds configuration feature reports for power, attention and resets. Each request hands
 * SendFeatureReport a callback that fills a buffer of the given feature length through PackConfig.
 * The stored reset level is the one state kept between calls: set it before asking for an external
 * reset, which otherwise uses the initial 0.
 */
#include "kelvo/rmi/hbx_lite.h"

#include <vector>

namespace kelvo {

namespace {

// Packs a configuration report the caller has set up after Init.
template <typename Report, typename Setup>
EHidStatus PackConfig(uint32_t featureLength, std::vector<uint8_t>* out, Setup setup) {
    Report report;
    EHidStatus status = report.Init(featureLength);
    // On failure the caller's buffer is still untouched.
    if (status != EHidStatus::kSuccess) return status;
    setup(report);
    // Sized and zeroed first, so Pack starts with none of the buffer's earlier bytes.
    out->assign(featureLength, 0);
    return report.Pack(*out);
}

}  // namespace

EHidStatus CHbxLite::SendPower(uint32_t state, const CallDeadline& deadline, bool endTransfer) {
    return SendFeatureReport(
        [state](uint32_t featureLength, std::vector<uint8_t>* out) {
            return PackConfig<CRMIPowerConfigReport>(
                featureLength, out, [state](CRMIPowerConfigReport& report) { report.SetState(state); });
        },
        deadline, endTransfer);
}

EHidStatus CHbxLite::PowerOn() {
    return SendPower(kPowerStateOn);
}

EHidStatus CHbxLite::PowerOff() {
    return SendPower(kPowerStateOff);
}

EHidStatus CHbxLite::PowerOffWithin(uint32_t timeoutMs) {
    // Unlike PowerOff, this bounds the call with a deadline and sets endTransfer.
    return SendPower(kPowerStateOff, CallDeadline(timeoutMs), true);
}

EHidStatus CHbxLite::SetConfig(uint32_t id, uint32_t value) {
    // Comes before the switch, so even storing a level, which sends nothing, needs an open device.
    if (!IsOpen()) return EHidStatus::kNotOpen;
    switch (id) {
        case kConfigAttention:
            return SendFeatureReport([value](uint32_t featureLength, std::vector<uint8_t>* out) {
                // Just 1 enables: 0 and 2 both disable.
                return PackConfig<CRMIAttentionConfigReport>(
                    featureLength, out,
                    [value](CRMIAttentionConfigReport& report) { report.SetEnabled(value == 1); });
            });
        case kConfigMcuReset:
            return SendFeatureReport([](uint32_t featureLength, std::vector<uint8_t>* out) {
                return PackConfig<CRMIMcuResetConfigReport>(featureLength, out,
                                                            [](CRMIMcuResetConfigReport&) {});
            });
        case kConfigResetLevel:
            // A rejected value, such as 2, leaves the stored level unchanged.
            if (value > 1) return EHidStatus::kInvalidArgument;
            resetLevel_ = value;
            return EHidStatus::kSuccess;
        case kConfigExternalReset: {
            // Read once and captured by value, so a level stored meanwhile cannot change this
            // report.
            const uint32_t level = resetLevel_.load();
            return SendFeatureReport([level, value](uint32_t featureLength, std::vector<uint8_t>* out) {
                return PackConfig<CRMIExternalResetConfigReport>(
                    featureLength, out, [level, value](CRMIExternalResetConfigReport& report) {
                        report.SetLevel(level);
                        report.SetDuration(value);
                    });
            });
        }
        default:
            return EHidStatus::kNotSupported;
    }
}

}  // namespace kelvo
