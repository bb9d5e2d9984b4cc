/*
 * Converts between the fields of the device's HID reports and their bytes: addressed writes, read
 * requests, read data, attention, mode and configuration. For outgoing reports, Init checks and
 * stores the fields, and Pack then lays them out over a buffer that Begin has cleared. Incoming
 * reports go through Unpack or a parse function, which checks size and report ID before reading
 * fields. Two dialects share the write and read layouts but differ in the marker byte that
 * announces a 16-bit count and in how far the received count is believed.
 */
#include "kelvo/hid/report.h"

#include <algorithm>
#include <cstring>

#include "kelvo/log/line.h"

namespace kelvo {

namespace {

// Low byte first: 0x1234 is stored as 0x34, 0x12. Higher bits are dropped, so callers must bound
// the value beforehand.
void PutLe16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

bool WriteLengthOk(uint32_t length) {
    return length >= kMinOutputLength && length <= kMaxWriteOutputLength;
}

}  // namespace

// Clears just the first length_ bytes, so unused report bytes go out as zero while the rest of a
// larger buffer keeps its content. A zero length_ marks a report that is not ready to pack.
EHidStatus CHIDReportBase::Begin(std::span<uint8_t> buffer) const {
    if (length_ == 0) return EHidStatus::kInvalidArgument;
    if (buffer.size() < length_) return EHidStatus::kReportTooSmall;
    std::fill(buffer.begin(), buffer.begin() + length_, uint8_t{0});
    buffer[0] = id_;
    return EHidStatus::kSuccess;
}

// ---- write 0x09 ----

bool CWriteOutputReport::LongForm() const {
    // The other dialect never needs the long form for data, since its Init refuses totals above
    // the one-report limit.
    return dialect_ == RmiDialect::kSpb && total_ > kSpbMaxDataPerReport;
}

EHidStatus CWriteOutputReport::Init(uint32_t length, uint16_t address, std::span<const uint8_t> data,
                                    uint32_t total) {
    if (!WriteLengthOk(length)) return EHidStatus::kReportLengthLimit;
    // A total of 0 stands for "just this data". A larger total than data.size() is allowed: the
    // header then announces more bytes than this report carries.
    if (total == 0) total = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
    if (total > kMaxTransferLength || total < data.size()) return EHidStatus::kInvalidArgument;
    // Four bytes go to the ID, the count and the address. A 64-byte report leaves 60 for data, or
    // 58 in the long form, whose count takes two more. The subtractions are unsigned, so the
    // minimum length checked above must stay at 6 or more.
    const uint32_t perReport = length - 4;
    size_t room = 0;
    if (dialect_ == RmiDialect::kRmi) {
        // 0xFF in [1] means "header only", so [1] holds at most 254.
        if (total > kRmiMaxDataPerReport) return EHidStatus::kInvalidArgument;
        room = std::min(perReport, kRmiMaxDataPerReport);
    } else if (total > kSpbMaxDataPerReport) {
        room = perReport - 2;  // long form: data from [6]
    } else {
        room = std::min(perReport, kSpbMaxDataPerReport);
    }
    if (data.size() > room) return EHidStatus::kReportTooSmall;
    // Fields change only after every check has passed, so a failed Init leaves the earlier
    // contents in place.
    length_ = length;
    address_ = address;
    data_.assign(data.begin(), data.end());
    total_ = total;
    headerOnly_ = false;
    return EHidStatus::kSuccess;
}

EHidStatus CWriteOutputReport::InitHeaderOnly(uint32_t length, uint16_t address, uint32_t total) {
    if (!WriteLengthOk(length)) return EHidStatus::kReportLengthLimit;
    if (total > kMaxTransferLength) return EHidStatus::kInvalidArgument;
    length_ = length;
    address_ = address;
    // Pack copies whatever data_ holds, so data from an earlier Init must go or it would follow
    // the header.
    data_.clear();
    total_ = total;
    headerOnly_ = true;
    return EHidStatus::kSuccess;
}

EHidStatus CWriteOutputReport::Pack(std::span<uint8_t> buffer) const {
    EHidStatus status = Begin(buffer);
    if (!Succeeded(status)) return status;
    PutLe16(&buffer[2], address_);
    // In this layout byte 1 is a marker and the count sits in bytes 4 and 5, which moves data from
    // offset 4 to 6. A total of 300 (0x012C) gives 0x2C, 0x01 there.
    if (headerOnly_ || LongForm()) {
        buffer[1] = dialect_ == RmiDialect::kRmi ? 0xFF : 0x00;
        PutLe16(&buffer[4], total_);
        if (!data_.empty()) std::memcpy(&buffer[6], data_.data(), data_.size());
    } else {
        buffer[1] = static_cast<uint8_t>(total_);
        if (!data_.empty()) std::memcpy(&buffer[4], data_.data(), data_.size());
    }
    return EHidStatus::kSuccess;
}

// ---- read request 0x0A ----

EHidStatus CReadOutputReport::Init(uint32_t length, uint16_t address, uint32_t count) {
    if (length < kMinOutputLength || length > kMaxReadRequestOutputLength)
        return EHidStatus::kReportLengthLimit;
    if (count > kMaxTransferLength) return EHidStatus::kInvalidArgument;
    length_ = length;
    address_ = address;
    count_ = count;
    return EHidStatus::kSuccess;
}

EHidStatus CReadOutputReport::Pack(std::span<uint8_t> buffer) const {
    EHidStatus status = Begin(buffer);
    if (!Succeeded(status)) return status;
    // The count fits in byte 1 as long as it cannot be taken for the marker. For kRmi, 254 is the
    // last short count and 255 goes out as 0xFF with 0xFF, 0x00 in bytes 4 and 5. For the other
    // dialect 255 is still short and 256 becomes 0x00 with 0x00, 0x01.
    const uint32_t shortLimit = dialect_ == RmiDialect::kRmi ? 255 : 256;
    const uint8_t longMarker = dialect_ == RmiDialect::kRmi ? 0xFF : 0x00;
    PutLe16(&buffer[2], address_);
    if (count_ < shortLimit) {
        buffer[1] = static_cast<uint8_t>(count_);
    } else {
        buffer[1] = longMarker;
        PutLe16(&buffer[4], count_);
    }
    return EHidStatus::kSuccess;
}

// ---- read data 0x0B ----

EHidStatus CReadInputReport::Unpack(std::span<const uint8_t> report) {
    // Emptied first so that a failed Unpack never leaves a view of an earlier report.
    data_ = {};
    if (report.size() < 3) return EHidStatus::kReportTooSmall;
    if (report[0] != kReadDataReportId) return EHidStatus::kUnexpectedReportId;
    uint32_t count = report[1];
    if (dialect_ == RmiDialect::kRmi) {
        // Without countTrust_ the received count byte is ignored and the expected count is used,
        // so the limit check below cannot fail.
        if (!countTrust_) count = expected_;
    } else if (count == 0) {
        // Here a zero count byte means "as many as were asked for", not an empty report.
        count = expected_;
    }
    if (count > expected_) {
        WriteLogLine(
            dialect_ == RmiDialect::kRmi
                ? "[CRMIReadInputReport::UnpackReport] Found incorrect data count in the input report"
                : "[CSpbReadInputReport::UnpackReport] Found incorrect data count in the input report");
        return EHidStatus::kDataCountTooLarge;
    }
    // The data must lie inside what arrived.
    if (count > report.size() - 2) return EHidStatus::kReportTooSmall;
    // data_ is a view into the caller's buffer, not a copy; it is valid only while that buffer
    // lives and stays unchanged.
    data_ = report.subspan(2, count);
    return EHidStatus::kSuccess;
}

// ---- attention 0x0C ----

EHidStatus ParseAttentionReport(std::span<const uint8_t> report, bool* asserted) {
    if (report.size() < 2) return EHidStatus::kReportTooSmall;
    if (report[0] != kAttentionReportId) return EHidStatus::kUnexpectedReportId;
    // Byte 1 repeating the report ID is the released state; any other value counts as asserted.
    if (asserted) *asserted = report[1] != kAttentionReportId;
    return EHidStatus::kSuccess;
}

std::vector<uint8_t> MakeAttentionReleaseReport(uint32_t inputLength) {
    // Builds the report that ParseAttentionReport reads as not asserted. Both leading bytes are
    // needed for that, hence the minimum of 2 even for a shorter input length.
    std::vector<uint8_t> report(std::max<uint32_t>(inputLength, 2), 0);
    report[0] = kAttentionReportId;
    report[1] = kAttentionReportId;
    return report;
}

// ---- mode 0x0F ----

EHidStatus CRMIModeFeatureReport::Init(uint32_t length, uint8_t mode) {
    if (length < kMinModeFeatureLength) return EHidStatus::kReportLengthLimit;
    length_ = length;
    mode_ = mode;
    return EHidStatus::kSuccess;
}

EHidStatus CRMIModeFeatureReport::Pack(std::span<uint8_t> buffer) const {
    EHidStatus status = Begin(buffer);
    if (!Succeeded(status)) return status;
    buffer[1] = mode_;
    return EHidStatus::kSuccess;
}

EHidStatus CRMIModeFeatureReport::Unpack(std::span<const uint8_t> report) {
    if (report.size() < kMinModeFeatureLength) return EHidStatus::kReportTooSmall;
    if (report[0] != kModeReportId) return EHidStatus::kUnexpectedReportId;
    // Byte 1 holds the mode in its low two bits and the extended flag in bit 2: 0x06 is mode 2
    // with identity bits in byte 2. If byte 2 is then 0xA0, the device is a touch screen on USB
    // running its UI firmware.
    mode_ = report[1] & 0x03;
    extended_ = (report[1] & 0x04) != 0;
    if (extended_) {
        productType_ = (report[2] & 0x80) ? kProductTypeTouchScreen : kProductTypeTouchPad;
        physicalProtocol_ = (report[2] & 0x40) ? kPhysicalProtocolHidI2c : kPhysicalProtocolHidUsb;
        firmwareState_ = (report[2] & 0x20) ? kFirmwareStateUi : kFirmwareStateBootloader;
    } else {
        // Zeroed so that values from an earlier extended report do not survive.
        productType_ = physicalProtocol_ = firmwareState_ = 0;
    }
    return EHidStatus::kSuccess;
}

// ---- bridge-lite configuration 0x0E ----

EHidStatus CRMIConfigFeatureReport::Init(uint32_t length) {
    // Restores the defaults because UnpackHeader overwrites group_ and command_ with what the
    // device sent.
    group_ = defaultGroup_;
    command_ = defaultCommand_;
    Reset();
    if (length != kConfigFeatureLength) {
        // Unlike the other Init methods, a refused length also voids the previous one, so Pack
        // fails until a later Init succeeds.
        length_ = 0;
        return EHidStatus::kReportLengthLimit;
    }
    length_ = length;
    return EHidStatus::kSuccess;
}

EHidStatus CRMIConfigFeatureReport::Pack(std::span<uint8_t> buffer) const {
    if (length_ != kConfigFeatureLength) return EHidStatus::kReportLengthLimit;
    EHidStatus status = Begin(buffer);
    if (!Succeeded(status)) return status;
    buffer[1] = group_;
    buffer[2] = command_;
    // The derived class supplies bytes 3 and 4, the only ones that differ in layout between the
    // configuration commands.
    Arguments(&buffer[3], &buffer[4]);
    return EHidStatus::kSuccess;
}

EHidStatus CRMIConfigFeatureReport::UnpackHeader(std::span<const uint8_t> report) {
    if (report.size() < kConfigFeatureLength) return EHidStatus::kReportTooSmall;
    if (report[0] != kConfigReportId) return EHidStatus::kUnexpectedReportId;
    group_ = report[1];
    command_ = report[2];
    return EHidStatus::kSuccess;
}

void CRMIPowerConfigReport::Arguments(uint8_t* three, uint8_t* four) const {
    *three = 0x01;
    *four = state_ == kPowerStateOn ? 1 : 0;
}

EHidStatus CRMIPowerConfigReport::Unpack(std::span<const uint8_t> report) {
    EHidStatus status = UnpackHeader(report);
    if (!Succeeded(status)) return status;
    // Only 1 reads as on; any other value is taken as off, mirroring the 1 or 0 that Arguments
    // writes to byte 4.
    state_ = report[4] == 1 ? kPowerStateOn : kPowerStateOff;
    return EHidStatus::kSuccess;
}

void CRMIAttentionConfigReport::Arguments(uint8_t* three, uint8_t* four) const {
    *three = enabled_ ? 1 : 0;
    *four = 0;
}

EHidStatus CRMIAttentionConfigReport::Unpack(std::span<const uint8_t> report) {
    EHidStatus status = UnpackHeader(report);
    if (!Succeeded(status)) return status;
    // The enable flag travels in byte 3, whereas the power state uses byte 4.
    enabled_ = report[3] == 1;
    return EHidStatus::kSuccess;
}

void CRMIMcuResetConfigReport::Arguments(uint8_t* three, uint8_t* four) const {
    *three = 0;
    *four = 0;
}

// Any level other than 1 is sent as 0, and the duration takes a single byte.
void CRMIExternalResetConfigReport::Arguments(uint8_t* three, uint8_t* four) const {
    *three = level_ == 1 ? 1 : 0;
    *four = static_cast<uint8_t>(duration_ & 0xFF);
}

}  // namespace kelvo
