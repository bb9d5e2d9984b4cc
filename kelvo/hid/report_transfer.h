#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/hid/report.h"

// How a register transfer of any length is cut into reports (write) and put
// back together (read). Pure: the caller sends and receives the reports.
namespace kelvo {

// Checks a write before anything is sent: 60015 for an output length outside
// 6-518, 60012 for more than 0xFFFF bytes. A write of 0 bytes sends nothing
// and succeeds whatever the lengths.
EHidStatus CheckWriteTransfer(uint32_t outputLength, size_t count);

// The write reports of one transfer, one at a time:
//   RMI: one report when the data fit (at most 254 bytes); else a first report
//   whose [1] is the total with the first chunk (total below 255), or a
//   header-only report (0xFF, total at [4..5]); then continuations.
//   SPB: one report when the data fit (at most 255 bytes); else a first report
//   with [1] the total (below 256), or the long form ([1] 0, total at [4..5],
//   data from [6]); then continuations.
//   Continuations repeat the address with [1] = chunk.
class WriteReportSequence {
  public:
    WriteReportSequence(RmiDialect dialect, uint32_t outputLength, uint16_t address,
                        std::span<const uint8_t> data);

    // Not success when the transfer cannot be made; then there are no reports.
    EHidStatus Status() const { return status_; }
    bool Done() const { return !Succeeded(status_) || (started_ && sent_ >= data_.size()); }
    // Packs the next report (output length bytes) into the buffer.
    EHidStatus Next(std::span<uint8_t> report);

  private:
    RmiDialect dialect_;
    uint32_t outputLength_;
    uint16_t address_;
    std::span<const uint8_t> data_;
    EHidStatus status_;
    bool started_ = false;
    size_t sent_ = 0;
};

// Every report of a write at once (tests and tools); empty on failure.
std::vector<std::vector<uint8_t>> BuildWriteReports(RmiDialect dialect, uint32_t outputLength,
                                                    uint16_t address, std::span<const uint8_t> data,
                                                    EHidStatus* status = nullptr);

// Checks a read before the request is sent: 60015 for an output length outside
// 6-512 or an input length below 3, 60012 for more than 0xFFFF bytes.
EHidStatus CheckReadTransfer(uint32_t outputLength, uint32_t inputLength, size_t count);

// The read request of the dialect into a buffer of the output length.
EHidStatus BuildReadRequest(RmiDialect dialect, uint32_t outputLength, uint16_t address, size_t count,
                            std::span<uint8_t> report);

// Collects the data of read-data reports into the caller's buffer. Each report
// is expected to carry min(input length - 2, bytes left).
class ReadAssembler {
  public:
    // destination.size() is the number of bytes asked for.
    ReadAssembler(RmiDialect dialect, uint32_t inputLength, std::span<uint8_t> destination,
                  bool countTrust = true);

    EHidStatus Status() const { return status_; }
    bool Complete() const { return Succeeded(status_) && received_ == destination_.size(); }
    size_t Received() const { return received_; }
    size_t ExpectedChunk() const;
    // Takes one report; its data are stored after what came before. A failing
    // report leaves what was stored and fails the read.
    EHidStatus Accept(std::span<const uint8_t> report);

  private:
    CReadInputReport report_;
    uint32_t inputLength_;
    std::span<uint8_t> destination_;
    bool countTrust_;
    EHidStatus status_;
    size_t received_ = 0;
};

}  // namespace kelvo
