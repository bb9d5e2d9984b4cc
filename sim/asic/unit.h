#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbench {

// The memory banks of a touch ASIC, by the names the bridge's "mem" lines use.
enum class AsicBank : uint8_t { kData, kProgram, kCpu, kDebug, kDcs, kCache, kCacheTag };
inline constexpr size_t kAsicBankCount = 7;

std::optional<AsicBank> AsicBankByName(std::string_view name);
const char* AsicBankName(AsicBank bank);
// Words a bank holds; addresses run from 0 to size - 1.
uint32_t AsicBankSize(AsicBank bank);

// Registers of the CPU bank.
inline constexpr uint16_t kCpuPc = 0;
inline constexpr uint16_t kCpuSp = 1;
inline constexpr uint16_t kCpuR0 = 2;      // counts the instructions run
inline constexpr uint16_t kCpuThread = 3;  // the thread a breakpoint's th= must match

// How the bench bends the replies of "mem" and debug lines (the asic-fault control command).
struct AsicFault {
    enum class Mode { kNone, kShort, kLong, kExtra, kMissing, kMismatch, kElementError, kError };
    Mode mode = Mode::kNone;
    uint32_t code = 0;  // for kElementError and kError
};
std::optional<AsicFault> ParseAsicFault(std::string_view text);
std::string DescribeAsicFault(const AsicFault& fault);

// One target's ASIC: banks of 16-bit words, a CPU that runs through program addresses one word per
// instruction, and its debug unit (breakpoints, watches, break on reset, the firmware printf
// buffer). Guarded by the owning bridge's lock.
class AsicUnit {
  public:
    static constexpr size_t kBreakpoints = 8;
    static constexpr size_t kWatches = 4;
    // Instructions a "continue" runs looking for a breakpoint before it leaves the CPU running.
    static constexpr uint32_t kRunWindow = 0x1000;
    static constexpr uint32_t kMaxPrintfBuffer = 4096;

    struct Breakpoint {
        uint16_t address;
        std::optional<uint16_t> thread;
    };
    struct Printf {
        uint32_t version;
        uint16_t buffer;
        uint16_t size;  // bytes
        uint16_t read;  // data-bank word holding the read index
        uint16_t write; // data-bank word holding the write index
    };

    AsicUnit();

    uint16_t Read(AsicBank bank, uint32_t address) const;
    void Write(AsicBank bank, uint32_t address, uint16_t value);

    bool halted() const { return halted_; }
    uint16_t pc() const { return Read(AsicBank::kCpu, kCpuPc); }

    // Debug commands. Each returns the lines the bridge sends on its own because of it.
    void SetBreakpoint(size_t index, uint16_t address, std::optional<uint16_t> thread) {
        breakpoints_[index] = Breakpoint{address, thread};
    }
    void ClearBreakpoint(size_t index) { breakpoints_[index].reset(); }
    void SetWatch(size_t index, uint16_t address) { watches_[index] = address; }
    void SetBreakOnReset() { break_on_reset_ = true; }
    void SetPrintf(const Printf& settings) { printf_ = settings; }
    std::vector<std::string> Reset();
    std::vector<std::string> Step(uint32_t count);
    std::vector<std::string> Stop();
    std::vector<std::string> Continue();

    AsicFault& fault() { return fault_; }
    // "state=halted pc=0010 breakpoints=0:0020:3,1:0040 watches=0:0100 break_on_reset=no printf=off
    // fault=none" for the control channel.
    std::string Describe() const;
    void set_target(uint16_t target) { target_ = target; }

  private:
    std::vector<std::string> Halt(const char* reason);
    std::string Event(const std::string& attributes) const;
    // The bytes the firmware put into its printf buffer since the host last took them.
    std::optional<std::string> TakePrintf();

    std::array<std::vector<uint16_t>, kAsicBankCount> banks_;
    std::array<std::optional<Breakpoint>, kBreakpoints> breakpoints_;
    std::array<std::optional<uint16_t>, kWatches> watches_;
    std::optional<Printf> printf_;
    bool break_on_reset_ = false;
    bool halted_ = true;
    uint16_t target_ = 0;
    AsicFault fault_;
};

}  // namespace vbench
