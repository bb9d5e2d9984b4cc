#pragma once

#include <cstdint>
#include <memory>

#include "tavrel/device/boards/power_info.h"

class IProtocolVisitor;

// Settings beyond the bus kind's own; a protocol carrying them cannot be
// configured. The program never sets any.
class IExtraSettings {
  public:
    virtual ~IExtraSettings() = default;
    virtual std::unique_ptr<IExtraSettings> Clone() const = 0;
    virtual bool Equals(const IExtraSettings* other) const = 0;
};

// The settings every bus kind shares.
struct ProtocolSettings {
    static constexpr int32_t kAttentionByLine = 1;   // the library's attention-line callback
    static constexpr int32_t kAttentionByTimer = 2;  // the board's timer thread

    uint16_t targetIndex = 0;  // the target of every library call of the board
    bool attentionPullup = true;
    int32_t attentionMode = kAttentionByLine;  // any other value: no attention events
    int32_t attentionPolarity = 0;             // 0, 1 or 2
    int32_t timerPeriodMs = 20;
    bool flag = false;  // takes part in hashing, equality and copying only

    bool operator==(const ProtocolSettings&) const = default;
};

// The bus protocol of a board's target: its kind (told by the marker
// interfaces below), shared settings, supplies and optional extra settings.
class IProtocol {
  public:
    virtual ~IProtocol() = default;
    virtual IPowerInfo* GetPowerInfo() const = 0;
    virtual IExtraSettings* GetExtraSettings() const = 0;
    // Deep copy, supplies and extra settings included.
    virtual std::unique_ptr<IProtocol> Clone() const = 0;
    virtual void Accept(IProtocolVisitor& visitor) const = 0;
    virtual uint32_t GetHash() const = 0;
    // Same kind and every field equal.
    virtual bool Equals(const IProtocol* other) const = 0;
    virtual const ProtocolSettings& Settings() const = 0;
};

// Markers by which a protocol's kind is tested.
class II2CProtocol {
  public:
    virtual ~II2CProtocol() = default;
};
class IHIDI2CProtocol {
  public:
    virtual ~IHIDI2CProtocol() = default;
};
class IHIDUSBProtocol {
  public:
    virtual ~IHIDUSBProtocol() = default;
};
// The program makes no SPI protocol; it only tests for one and reads its settings.
class ISPIProtocol {
  public:
    virtual ~ISPIProtocol() = default;
    virtual uint32_t GetByteDelay() const = 0;
    virtual uint32_t GetSpiMode() const = 0;
    virtual uint32_t GetBitRate() const = 0;
};

namespace Shared {

// The shared part of every protocol of this program.
class Protocol : public IProtocol {
  public:
    IPowerInfo* GetPowerInfo() const override { return powerInfo_.get(); }
    IExtraSettings* GetExtraSettings() const override { return extraSettings_.get(); }
    uint32_t GetHash() const override;
    bool Equals(const IProtocol* other) const override;
    const ProtocolSettings& Settings() const override { return settings_; }

    ProtocolSettings& MutableSettings() { return settings_; }
    void SetPowerInfo(std::unique_ptr<IPowerInfo> powerInfo) { powerInfo_ = std::move(powerInfo); }
    void SetExtraSettings(std::unique_ptr<IExtraSettings> extra) { extraSettings_ = std::move(extra); }

  protected:
    Protocol();
    Protocol(const Protocol& other);
    Protocol& operator=(const Protocol&) = delete;

    // Folds the kind's own fields into the hash, in its order.
    virtual uint32_t HashKind(uint32_t hash) const = 0;
    // The other is of the same kind.
    virtual bool EqualsKind(const IProtocol& other) const = 0;

  private:
    ProtocolSettings settings_;
    std::unique_ptr<IPowerInfo> powerInfo_;
    std::unique_ptr<IExtraSettings> extraSettings_;
};

class I2CProtocol final : public Protocol, public II2CProtocol {
  public:
    I2CProtocol() = default;
    I2CProtocol(const I2CProtocol& other) = default;

    std::unique_ptr<IProtocol> Clone() const override;
    void Accept(IProtocolVisitor& visitor) const override;

    int32_t value = 0;  // takes part in hashing, equality and copying only
    uint8_t address = 0;
    int32_t speedKhz = 100;
    bool busPullup = true;
    bool secondFlag = true;  // takes part in hashing, equality and copying only

  protected:
    uint32_t HashKind(uint32_t hash) const override;
    bool EqualsKind(const IProtocol& other) const override;
};

// HID over I2C and HID over USB: the same settings with one flag of their own,
// told apart by their marker.
template <typename Marker>
class HIDProtocol final : public Protocol, public Marker {
  public:
    HIDProtocol() = default;
    HIDProtocol(const HIDProtocol& other) = default;

    std::unique_ptr<IProtocol> Clone() const override { return std::make_unique<HIDProtocol>(*this); }
    void Accept(IProtocolVisitor& visitor) const override;

    bool flag = true;  // takes part in hashing, equality and copying only

  protected:
    uint32_t HashKind(uint32_t hash) const override { return hash * 397u ^ (flag ? 1u : 0u); }
    bool EqualsKind(const IProtocol& other) const override {
        return flag == static_cast<const HIDProtocol&>(other).flag;
    }
};

using HIDI2CProtocol = HIDProtocol<IHIDI2CProtocol>;
using HIDUSBProtocol = HIDProtocol<IHIDUSBProtocol>;

}  // namespace Shared

// The kind tests, in the order the board and its sensor device use them.
inline bool IsI2CProtocol(const IProtocol* p) { return dynamic_cast<const II2CProtocol*>(p) != nullptr; }
inline bool IsSPIProtocol(const IProtocol* p) { return dynamic_cast<const ISPIProtocol*>(p) != nullptr; }
inline bool IsHIDUSBProtocol(const IProtocol* p) { return dynamic_cast<const IHIDUSBProtocol*>(p) != nullptr; }
inline bool IsHIDI2CProtocol(const IProtocol* p) { return dynamic_cast<const IHIDI2CProtocol*>(p) != nullptr; }

// Visits a protocol by its bus kind; both HID kinds come to VisitHID.
class IProtocolVisitor {
  public:
    virtual ~IProtocolVisitor() = default;
    virtual void VisitSPI(const IProtocol& protocol, const ISPIProtocol& spi) = 0;
    virtual void VisitI2C(const Shared::I2CProtocol& protocol) = 0;
    virtual void VisitHID(const IProtocol& protocol) = 0;
};

template <typename Marker>
void Shared::HIDProtocol<Marker>::Accept(IProtocolVisitor& visitor) const {
    visitor.VisitHID(*this);
}
