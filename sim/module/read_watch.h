#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vbench {

// What a module notes about the reads it answers: how often each register
// was read (so a test can see that nothing was read twice), and the one
// address whose reads fail, when the scenario names one. Beside that, how
// many reads and writes began at each register (so a test can count a
// register's transfers apart from longer reads that run across it).
class ReadWatch {
  public:
    ReadWatch() : counts_(0x10000, 0), read_starts_(0x10000, 0), writes_(0x10000, 0) {}

    void SetFailingAddress(std::optional<uint16_t> address) { failing_ = address; }
    std::optional<uint16_t> failing_address() const { return failing_; }
    // A read of count registers from address touches the failing address.
    bool Fails(uint16_t address, size_t count) const;

    void Count(uint16_t address, size_t count);
    void Reset();

    uint32_t ReadsOf(uint16_t address) const { return counts_[address]; }
    // A read, or a write that carries data, starting at address.
    void CountReadStart(uint16_t address) { Bump(read_starts_[address]); }
    void CountWrite(uint16_t address) { Bump(writes_[address]); }
    uint32_t ReadsBegunAt(uint16_t address) const { return read_starts_[address]; }
    uint32_t WritesOf(uint16_t address) const { return writes_[address]; }
    void ResetTransfers();
    // Registers read at least once, and at least twice.
    uint32_t addresses_read() const { return addresses_read_; }
    uint32_t addresses_repeated() const { return addresses_repeated_; }
    // The lowest address read more than once.
    std::optional<uint16_t> FirstRepeated() const;

  private:
    std::vector<uint32_t> counts_;
    std::vector<uint32_t> read_starts_;
    std::vector<uint32_t> writes_;
    static void Bump(uint32_t& count) {
        if (count != UINT32_MAX) ++count;
    }
    uint32_t addresses_read_ = 0;
    uint32_t addresses_repeated_ = 0;
    std::optional<uint16_t> failing_;
};

}  // namespace vbench
