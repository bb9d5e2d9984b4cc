/*
 * Gives bus protocols value behaviour: deep copies, hashes and comparison by kind and fields. The
 * base class handles the shared settings, then passes to HashKind or EqualsKind for the fields of
 * the concrete kind. Accept sends a protocol to the visitor method for its bus.
 */
#include "tavrel/device/boards/protocol.h"

#include <typeinfo>

namespace Shared {

namespace {

// The order of folding matters: folding 3 into 5 gives 1986, folding 5 into 3 gives 1186.
uint32_t Fold(uint32_t hash, uint32_t value) {
    return hash * 397u ^ value;
}

// Two absent settings are equal; one absent and one present are not.
bool SameExtra(const IExtraSettings* a, const IExtraSettings* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->Equals(b);
}

bool SamePower(const IPowerInfo* a, const IPowerInfo* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->Equals(b);
}

}  // namespace

Protocol::Protocol() : powerInfo_(std::make_unique<PowerInfo>()) {}

Protocol::Protocol(const Protocol& other)
    : IProtocol(),
      settings_(other.settings_),
      powerInfo_(other.powerInfo_ ? other.powerInfo_->Clone() : nullptr),
      extraSettings_(other.extraSettings_ ? other.extraSettings_->Clone() : nullptr) {}

// Supplies and extra settings stay out of the hash, so protocols that differ only there share one.
// Equal protocols still hash alike, as Equals compares all the hashed fields.
uint32_t Protocol::GetHash() const {
    uint32_t hash = (settings_.attentionPullup ? 157609u : 0u) ^ static_cast<uint32_t>(settings_.attentionMode);
    hash = Fold(hash, static_cast<uint32_t>(settings_.attentionPolarity));
    hash = Fold(hash, static_cast<uint32_t>(settings_.timerPeriodMs));
    hash = Fold(hash, settings_.targetIndex);
    hash = Fold(hash, settings_.flag ? 1u : 0u);
    return HashKind(hash);
}

bool Protocol::Equals(const IProtocol* other) const {
    // The exact type test must come first: the casts here and in EqualsKind rely on both objects
    // being of the same class.
    if (other == nullptr || typeid(*other) != typeid(*this)) return false;
    const auto& same = static_cast<const Protocol&>(*other);
    return settings_ == same.settings_ && SamePower(powerInfo_.get(), same.powerInfo_.get()) &&
           SameExtra(extraSettings_.get(), same.extraSettings_.get()) && EqualsKind(*other);
}

std::unique_ptr<IProtocol> I2CProtocol::Clone() const {
    return std::make_unique<I2CProtocol>(*this);
}

void I2CProtocol::Accept(IProtocolVisitor& visitor) const {
    visitor.VisitI2C(*this);
}

uint32_t I2CProtocol::HashKind(uint32_t hash) const {
    hash = Fold(hash, address);
    hash = Fold(hash, static_cast<uint32_t>(speedKhz));
    hash = Fold(hash, static_cast<uint32_t>(value));
    hash = Fold(hash, busPullup ? 1u : 0u);
    return Fold(hash, secondFlag ? 1u : 0u);
}

bool I2CProtocol::EqualsKind(const IProtocol& other) const {
    const auto& o = static_cast<const I2CProtocol&>(other);
    return value == o.value && address == o.address && speedKhz == o.speedKhz && busPullup == o.busPullup &&
           secondFlag == o.secondFlag;
}

}  // namespace Shared
