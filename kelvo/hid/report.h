#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/hid/status.h"

// The vendor HID reports that carry RMI4 register traffic, packed and unpacked
// byte by byte (multi-byte fields little-endian). These classes only handle
// bytes; sending and receiving is the connection's job.
namespace kelvo {

enum class HidReportKind : uint32_t { kInput = 0, kOutput = 1, kFeature = 2 };

// The RMI form, or the SPB form used for HID over I2C.
enum class RmiDialect { kRmi, kSpb };

inline constexpr uint8_t kFingerReportId = 0x01;
inline constexpr uint8_t kPenReportId = 0x05;
inline constexpr uint8_t kWriteReportId = 0x09;
inline constexpr uint8_t kReadRequestReportId = 0x0A;
inline constexpr uint8_t kReadDataReportId = 0x0B;
inline constexpr uint8_t kAttentionReportId = 0x0C;
inline constexpr uint8_t kConfigReportId = 0x0E;
inline constexpr uint8_t kModeReportId = 0x0F;

// Declared report lengths (report ID byte included) the operations can use.
// Below the minimum the fixed fields do not fit; above the maximum the count
// fields cannot describe a report.
inline constexpr uint32_t kMinOutputLength = 6;  // [4..5] carry a 16-bit count
inline constexpr uint32_t kMaxReadRequestOutputLength = 512;
inline constexpr uint32_t kMaxWriteOutputLength = 518;
inline constexpr uint32_t kMinInputLength = 3;        // at least one data byte per read report
inline constexpr uint32_t kConfigFeatureLength = 5;   // bridge-lite reports: exactly five bytes
inline constexpr uint32_t kMinModeFeatureLength = 3;  // identity bits live in [2]
// A transfer's total travels in a 16-bit field.
inline constexpr size_t kMaxTransferLength = 0xFFFF;
// Byte 1 of an RMI report says 0xFF for "header only", so a report carries at
// most 254 data bytes; SPB's byte 1 holds up to 255.
inline constexpr uint32_t kRmiMaxDataPerReport = 254;
inline constexpr uint32_t kSpbMaxDataPerReport = 255;

class CHIDReportBase {
  public:
    CHIDReportBase(HidReportKind kind, uint8_t id) : kind_(kind), id_(id) {}

    HidReportKind Kind() const { return kind_; }
    uint8_t Id() const { return id_; }
    uint32_t Length() const { return length_; }

  protected:
    // Zeroes the report's bytes and puts the ID first; 60006 when the buffer is
    // shorter than the report, 60012 for a report of no length.
    EHidStatus Begin(std::span<uint8_t> buffer) const;

    HidReportKind kind_;
    uint8_t id_;
    uint32_t length_ = 0;
};

// Write report 0x09. [1] carries the total given to Init (the data length
// when 0): a single report's count, a continuation's chunk, or the whole
// transfer's length in the first of several reports.
class CWriteOutputReport : public CHIDReportBase {
  public:
    explicit CWriteOutputReport(RmiDialect dialect)
        : CHIDReportBase(HidReportKind::kOutput, kWriteReportId), dialect_(dialect) {}
    // 60015 for a length outside 6-518; 60012 for a total above 0xFFFF or
    // below the data length; 60006 when the data do not fit one report.
    EHidStatus Init(uint32_t length, uint16_t address, std::span<const uint8_t> data, uint32_t total = 0);
    // No data, only the total: RMI [1] = 0xFF, SPB [1] = 0, total at [4..5].
    EHidStatus InitHeaderOnly(uint32_t length, uint16_t address, uint32_t total);
    EHidStatus Pack(std::span<uint8_t> buffer) const;

  private:
    bool LongForm() const;

    RmiDialect dialect_;
    uint16_t address_ = 0;
    std::vector<uint8_t> data_;
    uint32_t total_ = 0;
    bool headerOnly_ = false;
};

class CRMIWriteOutputReport : public CWriteOutputReport {
  public:
    CRMIWriteOutputReport() : CWriteOutputReport(RmiDialect::kRmi) {}
};

class CSpbWriteOutputReport : public CWriteOutputReport {
  public:
    CSpbWriteOutputReport() : CWriteOutputReport(RmiDialect::kSpb) {}
};

// Read request 0x0A.
class CReadOutputReport : public CHIDReportBase {
  public:
    explicit CReadOutputReport(RmiDialect dialect)
        : CHIDReportBase(HidReportKind::kOutput, kReadRequestReportId), dialect_(dialect) {}
    // 60015 for a length outside 6-512; 60012 for a count above 0xFFFF.
    EHidStatus Init(uint32_t length, uint16_t address, uint32_t count);
    EHidStatus Pack(std::span<uint8_t> buffer) const;

  private:
    RmiDialect dialect_;
    uint16_t address_ = 0;
    uint32_t count_ = 0;
};

class CRMIReadOutputReport : public CReadOutputReport {
  public:
    CRMIReadOutputReport() : CReadOutputReport(RmiDialect::kRmi) {}
};

class CSpbReadOutputReport : public CReadOutputReport {
  public:
    CSpbReadOutputReport() : CReadOutputReport(RmiDialect::kSpb) {}
};

// Read data 0x0B: [1] data bytes follow from [2].
class CReadInputReport : public CHIDReportBase {
  public:
    explicit CReadInputReport(RmiDialect dialect)
        : CHIDReportBase(HidReportKind::kInput, kReadDataReportId), dialect_(dialect) {}
    // What the next report should hold; with count trust off (RMI form) exactly
    // that many bytes are taken whatever [1] says.
    void Expect(uint32_t chunk, bool countTrust = true) {
        expected_ = chunk;
        countTrust_ = countTrust;
    }
    // 60006 for fewer than 3 bytes or fewer than the data announced, 60016 for
    // another ID, 60020 when [1] announces more than expected.
    EHidStatus Unpack(std::span<const uint8_t> report);
    // The data of the last report unpacked (a view into it).
    std::span<const uint8_t> Data() const { return data_; }

  private:
    RmiDialect dialect_;
    uint32_t expected_ = 0;
    bool countTrust_ = true;
    std::span<const uint8_t> data_;
};

class CRMIReadInputReport : public CReadInputReport {
  public:
    CRMIReadInputReport() : CReadInputReport(RmiDialect::kRmi) {}
};

class CSpbReadInputReport : public CReadInputReport {
  public:
    CSpbReadInputReport() : CReadInputReport(RmiDialect::kSpb) {}
};

// Attention 0x0C: [1] == 0x0C is a release, anything else asserted.
// 60006 for fewer than 2 bytes, 60016 for another ID.
EHidStatus ParseAttentionReport(std::span<const uint8_t> report, bool* asserted);
// The release report the library queues itself: [0C, 0C] and zeros to the length.
std::vector<uint8_t> MakeAttentionReleaseReport(uint32_t inputLength);

// Identity bits of the mode report; 0 means not reported.
inline constexpr uint32_t kProductTypeTouchScreen = 1;
inline constexpr uint32_t kProductTypeTouchPad = 2;
inline constexpr uint32_t kPhysicalProtocolHidI2c = 1;
inline constexpr uint32_t kPhysicalProtocolHidUsb = 2;
inline constexpr uint32_t kFirmwareStateUi = 1;
inline constexpr uint32_t kFirmwareStateBootloader = 2;

// Mode feature report 0x0F.
class CRMIModeFeatureReport : public CHIDReportBase {
  public:
    CRMIModeFeatureReport() : CHIDReportBase(HidReportKind::kFeature, kModeReportId) {}
    // 60015 for a feature length below 3.
    EHidStatus Init(uint32_t length, uint8_t mode);
    EHidStatus Pack(std::span<uint8_t> buffer) const;
    // 60006 for fewer than 3 bytes, 60016 for another ID.
    EHidStatus Unpack(std::span<const uint8_t> report);

    uint8_t Mode() const { return mode_; }
    bool ExtendedFeature() const { return extended_; }
    uint32_t ProductType() const { return productType_; }
    uint32_t PhysicalProtocol() const { return physicalProtocol_; }
    uint32_t FirmwareState() const { return firmwareState_; }

  private:
    uint8_t mode_ = 0;
    bool extended_ = false;
    uint32_t productType_ = 0;
    uint32_t physicalProtocol_ = 0;
    uint32_t firmwareState_ = 0;
};

// Bridge-lite configuration feature report 0x0E: [1] group, [2] command, [3..4] arguments.
class CRMIConfigFeatureReport : public CHIDReportBase {
  public:
    uint8_t Group() const { return group_; }
    uint8_t Command() const { return command_; }
    // Sets the length and resets the fields; 60015 unless the length is 5.
    EHidStatus Init(uint32_t length);
    EHidStatus Pack(std::span<uint8_t> buffer) const;

  protected:
    CRMIConfigFeatureReport(uint8_t group, uint8_t command)
        : CHIDReportBase(HidReportKind::kFeature, kConfigReportId),
          defaultGroup_(group),
          defaultCommand_(command),
          group_(group),
          command_(command) {}
    virtual ~CRMIConfigFeatureReport() = default;
    virtual void Reset() {}
    virtual void Arguments(uint8_t* three, uint8_t* four) const = 0;
    // Reads [0..4] back: 60006 for fewer than 5 bytes, 60016 for another ID.
    EHidStatus UnpackHeader(std::span<const uint8_t> report);

    uint8_t defaultGroup_;
    uint8_t defaultCommand_;
    uint8_t group_;
    uint8_t command_;
};

inline constexpr uint32_t kPowerStateOff = 256;
inline constexpr uint32_t kPowerStateOn = 257;

class CRMIPowerConfigReport : public CRMIConfigFeatureReport {
  public:
    CRMIPowerConfigReport() : CRMIConfigFeatureReport(0x04, 0x01) {}
    void SetState(uint32_t state) { state_ = state; }
    uint32_t State() const { return state_; }
    EHidStatus Unpack(std::span<const uint8_t> report);

  private:
    void Reset() override { state_ = kPowerStateOff; }
    void Arguments(uint8_t* three, uint8_t* four) const override;
    uint32_t state_ = kPowerStateOff;
};

class CRMIAttentionConfigReport : public CRMIConfigFeatureReport {
  public:
    CRMIAttentionConfigReport() : CRMIConfigFeatureReport(0x03, 0x02) {}
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }
    EHidStatus Unpack(std::span<const uint8_t> report);

  private:
    void Reset() override { enabled_ = false; }
    void Arguments(uint8_t* three, uint8_t* four) const override;
    bool enabled_ = false;
};

class CRMIMcuResetConfigReport : public CRMIConfigFeatureReport {
  public:
    CRMIMcuResetConfigReport() : CRMIConfigFeatureReport(0x02, 0x03) {}
    EHidStatus Unpack(std::span<const uint8_t>) { return EHidStatus::kNotSupported; }

  private:
    void Arguments(uint8_t* three, uint8_t* four) const override;
};

class CRMIExternalResetConfigReport : public CRMIConfigFeatureReport {
  public:
    CRMIExternalResetConfigReport() : CRMIConfigFeatureReport(0x04, 0x04) {}
    void SetLevel(uint32_t level) { level_ = level; }
    void SetDuration(uint32_t duration) { duration_ = duration; }
    EHidStatus Unpack(std::span<const uint8_t>) { return EHidStatus::kNotSupported; }

  private:
    void Reset() override {
        level_ = 0;
        duration_ = 0;
    }
    void Arguments(uint8_t* three, uint8_t* four) const override;
    uint32_t level_ = 0;
    uint32_t duration_ = 0;
};

}  // namespace kelvo
