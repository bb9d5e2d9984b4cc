/*
 * Turns one register write into a run of output reports, and one register read into a request plus
 * the input reports that answer it. The write side keeps its place between Next calls, so reports
 * can be built one at a time or collected by BuildWriteReports. The read side sends
 * BuildReadRequest's report first, then feeds the answers in order of arrival to ReadAssembler,
 * which fills the caller's buffer. Both work on spans the caller must keep alive until the
 * transfer ends.
 */
#include "kelvo/hid/report_transfer.h"

#include <algorithm>
#include <cstring>

namespace kelvo {

namespace {

// Four bytes go to the fixed fields. The subtraction is unsigned and wraps below 4, so lengths
// must pass CheckWriteTransfer first.
uint32_t DataPerReport(RmiDialect dialect, uint32_t outputLength) {
    return std::min(outputLength - 4,
                    dialect == RmiDialect::kRmi ? kRmiMaxDataPerReport : kSpbMaxDataPerReport);
}

// The count below which the first report names the total in [1].
uint32_t ShortFormLimit(RmiDialect dialect) {
    return dialect == RmiDialect::kRmi ? 255 : 256;
}

}  // namespace

// An empty write succeeds at any output length, since it needs no report.
EHidStatus CheckWriteTransfer(uint32_t outputLength, size_t count) {
    if (count == 0) return EHidStatus::kSuccess;
    if (outputLength < kMinOutputLength || outputLength > kMaxWriteOutputLength) {
        return EHidStatus::kReportLengthLimit;
    }
    if (count > kMaxTransferLength) return EHidStatus::kInvalidArgument;
    return EHidStatus::kSuccess;
}

WriteReportSequence::WriteReportSequence(RmiDialect dialect, uint32_t outputLength, uint16_t address,
                                         std::span<const uint8_t> data)
    : dialect_(dialect),
      outputLength_(outputLength),
      address_(address),
      data_(data),
      status_(CheckWriteTransfer(outputLength, data.size())) {
    if (Succeeded(status_) && data.empty()) started_ = true;
}

// A failed call leaves started_ and sent_ alone, so the same piece can be asked for again, for
// example with a larger buffer.
EHidStatus WriteReportSequence::Next(std::span<uint8_t> report) {
    if (!Succeeded(status_)) return status_;
    if (Done()) return EHidStatus::kInvalidArgument;
    if (report.size() < outputLength_) return EHidStatus::kReportTooSmall;
    CWriteOutputReport packer(dialect_);
    const uint32_t total = static_cast<uint32_t>(data_.size());
    const uint32_t perReport = DataPerReport(dialect_, outputLength_);
    size_t chunk = 0;
    EHidStatus status;
    // With 64-byte RMI reports (60 data bytes each), 300 bytes go as a header-only report and five
    // of 60. 100 bytes stay below the limit: the first report says 100 and carries 60, the second
    // says 40.
    if (!started_ && total > perReport && total >= ShortFormLimit(dialect_)) {
        if (dialect_ == RmiDialect::kRmi) {
            status = packer.InitHeaderOnly(outputLength_, address_, total);
        } else {
            // The 16-bit total in [4..5] pushes the data back two bytes, so 64-byte reports start
            // with 58 bytes and continue with up to 60.
            chunk = std::min<size_t>(outputLength_ - 6, total);
            status = packer.Init(outputLength_, address_, data_.first(chunk), total);
        }
    } else {
        // A single report, the first of several (its [1] the total), or a continuation.
        chunk = std::min<size_t>(perReport, data_.size() - sent_);
        const uint32_t countByte = started_ ? static_cast<uint32_t>(chunk) : total;
        status = packer.Init(outputLength_, address_, data_.subspan(sent_, chunk), countByte);
    }
    if (Succeeded(status)) status = packer.Pack(report);
    if (!Succeeded(status)) return status;
    started_ = true;
    sent_ += chunk;
    return EHidStatus::kSuccess;
}

// All or nothing: a failure part way returns no reports. An empty result also comes from empty
// data, so only the status tells them apart.
std::vector<std::vector<uint8_t>> BuildWriteReports(RmiDialect dialect, uint32_t outputLength,
                                                    uint16_t address, std::span<const uint8_t> data,
                                                    EHidStatus* status) {
    std::vector<std::vector<uint8_t>> reports;
    WriteReportSequence sequence(dialect, outputLength, address, data);
    EHidStatus result = sequence.Status();
    while (Succeeded(result) && !sequence.Done()) {
        std::vector<uint8_t> report(outputLength);
        result = sequence.Next(report);
        if (Succeeded(result)) reports.push_back(std::move(report));
    }
    if (!Succeeded(result)) reports.clear();
    if (status) *status = result;
    return reports;
}

EHidStatus CheckReadTransfer(uint32_t outputLength, uint32_t inputLength, size_t count) {
    if (outputLength < kMinOutputLength || outputLength > kMaxReadRequestOutputLength ||
        inputLength < kMinInputLength) {
        return EHidStatus::kReportLengthLimit;
    }
    if (count > kMaxTransferLength) return EHidStatus::kInvalidArgument;
    return EHidStatus::kSuccess;
}

EHidStatus BuildReadRequest(RmiDialect dialect, uint32_t outputLength, uint16_t address, size_t count,
                            std::span<uint8_t> report) {
    // Checked before the cast, which would cut a 64-bit count of 0x100000005 down to 5 and let it
    // through.
    if (count > kMaxTransferLength) return EHidStatus::kInvalidArgument;
    CReadOutputReport request(dialect);
    EHidStatus status = request.Init(outputLength, address, static_cast<uint32_t>(count));
    if (!Succeeded(status)) return status;
    return request.Pack(report);
}

ReadAssembler::ReadAssembler(RmiDialect dialect, uint32_t inputLength, std::span<uint8_t> destination,
                             bool countTrust)
    : report_(dialect), inputLength_(inputLength), destination_(destination), countTrust_(countTrust) {
    if (inputLength < kMinInputLength) {
        status_ = EHidStatus::kReportLengthLimit;
    } else if (destination.size() > kMaxTransferLength) {
        status_ = EHidStatus::kInvalidArgument;
    } else {
        status_ = EHidStatus::kSuccess;
    }
}

// For 100 bytes in 64-byte input reports this gives 62, then 38. The early return keeps the
// subtraction from wrapping.
size_t ReadAssembler::ExpectedChunk() const {
    if (inputLength_ < kMinInputLength) return 0;
    return std::min<size_t>(inputLength_ - 2, destination_.size() - received_);
}

// Unlike the write side, a report that fails here ends the read: status_ keeps the error and later
// calls return it.
EHidStatus ReadAssembler::Accept(std::span<const uint8_t> report) {
    if (!Succeeded(status_)) return status_;
    if (Complete()) return EHidStatus::kInvalidArgument;
    // Every read-data report is a whole input report; one cut on the way fails the
    // read (below 3 bytes as too small to be one) instead of passing as zeros.
    // The connection logged it when it came.
    if (report.size() >= kMinInputLength && report.size() < inputLength_) {
        status_ = EHidStatus::kReadFailed;
        return status_;
    }
    // Set anew for each report, because the space left shrinks; this bound keeps the copy below
    // inside the destination.
    report_.Expect(static_cast<uint32_t>(ExpectedChunk()), countTrust_);
    EHidStatus status = report_.Unpack(report);
    if (!Succeeded(status)) {
        status_ = status;
        return status;
    }
    std::span<const uint8_t> data = report_.Data();
    if (!data.empty()) std::memcpy(destination_.data() + received_, data.data(), data.size());
    // Advances by what came, so a report shorter on data than expected leaves the rest to later
    // ones.
    received_ += data.size();
    return EHidStatus::kSuccess;
}

}  // namespace kelvo
