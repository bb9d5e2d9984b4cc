#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What the bridge library needs of a HID device's report descriptor: which reports exist, how many
// bits each carries, and which report holds a usage.

// One Input (0x80), Output (0x90) or Feature (0xB0) main item.
struct HidReportField {
    uint8_t kind = 0;
    uint8_t usagePage = 0;  // low byte of the Usage Page
    uint32_t logicalMinimum = 0;
    uint32_t logicalMaximum = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    std::vector<uint8_t> usages;  // low bytes of the Usage items, Data items only
};

class HidReport {
  public:
    explicit HidReport(int32_t id) : id_(id) {}

    int32_t Id() const { return id_; }
    const std::vector<HidReportField>& Fields() const { return fields_; }
    std::vector<HidReportField>& Fields() { return fields_; }

    // Report size x report count summed over every field, whatever its kind. The values come from
    // the device, so the sum is taken in 64 bits and held at kMaxBits: no HID-over-I2C report is
    // longer than a 16-bit length allows.
    uint32_t SizeInBits() const;
    static constexpr uint32_t kMaxBits = 0xFFFFu * 8u;

  private:
    int32_t id_;
    std::vector<HidReportField> fields_;
};

class HidReportTable {
  public:
    const HidReport* FindReportById(int32_t id) const;
    // The first report with a field whose usages hold the byte.
    const HidReport* FindReportByUsage(uint8_t usage) const;

    const std::vector<HidReport>& Reports() const { return reports_; }
    std::vector<HidReport>& Reports() { return reports_; }

  private:
    std::vector<HidReport> reports_;
};

// Turns the descriptor bytes into a table. Simplifications: values are never sign-extended, Push
// and Pop are remembered but not executed, Usage Minimum/Maximum are not expanded, a long or
// reserved item or a truncated item ends the parse with the table built so far. None only when
// memory runs out.
std::unique_ptr<HidReportTable> ParseHidReportDescriptor(const uint8_t* bytes, size_t length);
