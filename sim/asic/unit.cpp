/*
 * Simulates a chip under a debugger: banks of 16-bit words, a CPU that moves its counter without
 * executing anything, and the debug events a host would receive. The CPU registers live in a bank
 * like any other memory, so Read and Write reach them too. Reset, Step, Stop and a breakpoint met
 * in Continue can all end in Halt, which reports the counter and the watches and drains the printf
 * ring. Faults are merely parsed and described here.
 */
#include "asic/unit.h"

#include <algorithm>
#include <cstdio>

#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

struct BankInfo {
    const char* name;
    uint32_t size;
};
// Rows are indexed by the AsicBank value, so their order must follow the enumeration. Sizes count
// 16-bit words, not bytes.
constexpr BankInfo kBanks[kAsicBankCount] = {
    {"data", 0x10000}, {"program", 0x10000}, {"cpu", 0x10},    {"debug", 0x100},
    {"dcs", 0x1000},   {"cache", 0x400},     {"cachetag", 0x40},
};

std::string Hex4(uint32_t value) {
    // The mask keeps the text at four digits: 0x12345 becomes "2345".
    char text[12];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

}  // namespace

std::optional<AsicBank> AsicBankByName(std::string_view name) {
    for (size_t i = 0; i < kAsicBankCount; ++i) {
        if (name == kBanks[i].name) return static_cast<AsicBank>(i);
    }
    return std::nullopt;
}

const char* AsicBankName(AsicBank bank) {
    return kBanks[static_cast<size_t>(bank)].name;
}

uint32_t AsicBankSize(AsicBank bank) {
    return kBanks[static_cast<size_t>(bank)].size;
}

// Accepts a mode word, plus a code for the two error modes. "err 5" gives kError with code 5,
// while "err" and "err 0" are refused.
std::optional<AsicFault> ParseAsicFault(std::string_view text) {
    auto words = SplitWords(text);
    if (words.empty()) return std::nullopt;
    AsicFault fault;
    using Mode = AsicFault::Mode;
    const std::string_view mode = words[0];
    size_t wanted = 1;
    if (mode == "none") fault.mode = Mode::kNone;
    else if (mode == "short") fault.mode = Mode::kShort;
    else if (mode == "long") fault.mode = Mode::kLong;
    else if (mode == "extra") fault.mode = Mode::kExtra;
    else if (mode == "missing") fault.mode = Mode::kMissing;
    else if (mode == "mismatch") fault.mode = Mode::kMismatch;
    else if (mode == "element-err" || mode == "err") {
        fault.mode = mode == "err" ? Mode::kError : Mode::kElementError;
        uint64_t code = 0;
        if (words.size() < 2 || !ParseDecimal(words[1], 0xFFFFFFFFu, &code) || code == 0) return std::nullopt;
        fault.code = static_cast<uint32_t>(code);
        wanted = 2;
    } else {
        return std::nullopt;
    }
    // Surplus words are refused as well, so "short 1" fails although "short" is valid.
    if (words.size() != wanted) return std::nullopt;
    return fault;
}

// Writes the same words ParseAsicFault reads, so a parsed fault survives the round trip.
std::string DescribeAsicFault(const AsicFault& fault) {
    using Mode = AsicFault::Mode;
    switch (fault.mode) {
        case Mode::kNone: return "none";
        case Mode::kShort: return "short";
        case Mode::kLong: return "long";
        case Mode::kExtra: return "extra";
        case Mode::kMissing: return "missing";
        case Mode::kMismatch: return "mismatch";
        case Mode::kElementError: return "element-err " + std::to_string(fault.code);
        case Mode::kError: return "err " + std::to_string(fault.code);
    }
    return "none";
}

AsicUnit::AsicUnit() {
    for (size_t i = 0; i < kAsicBankCount; ++i) banks_[i].assign(kBanks[i].size, 0);
}

// An address past the end of the bank reads as 0, and Write ignores one, so callers can pass
// computed addresses without a range check.
uint16_t AsicUnit::Read(AsicBank bank, uint32_t address) const {
    const auto& words = banks_[static_cast<size_t>(bank)];
    return address < words.size() ? words[address] : 0;
}

void AsicUnit::Write(AsicBank bank, uint32_t address, uint16_t value) {
    auto& words = banks_[static_cast<size_t>(bank)];
    if (address < words.size()) words[address] = value;
}

// The attributes go in as they are, so callers pass finished name="value" pairs.
std::string AsicUnit::Event(const std::string& attributes) const {
    return "<debug target=\"" + std::to_string(target_) + "\" " + attributes + "/>";
}

// Returns the unread bytes of the printf ring as hex and marks them read. p.read and p.write are
// the data addresses of the words that hold the two positions; the positions themselves count
// bytes. Nothing is returned when no ring is set, its size is 0 or no byte is unread.
std::optional<std::string> AsicUnit::TakePrintf() {
    if (!printf_ || printf_->size == 0) return std::nullopt;
    const Printf& p = *printf_;
    // Both positions are brought below the size, otherwise the loop could step past the write
    // position without ever meeting it.
    uint32_t read = Read(AsicBank::kData, p.read) % p.size;
    const uint32_t write = Read(AsicBank::kData, p.write) % p.size;
    if (read == write) return std::nullopt;
    std::string hex;
    char pair[4];
    // Byte i of the buffer is the high byte of word i/2 when i is even, its low byte when odd.
    while (read != write) {
        // With size 8, read 6 and write 1, the bytes come from word 3 high, word 3 low and, after
        // the wrap, word 0 high: six hex digits.
        const uint16_t word = Read(AsicBank::kData, p.buffer + read / 2);
        const unsigned byte = (read % 2 == 0) ? (word >> 8) : (word & 0xFF);
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
        read = (read + 1) % p.size;
    }
    Write(AsicBank::kData, p.read, static_cast<uint16_t>(write));
    return "stream=\"" + hex + "\"";
}

// Marks the unit halted and builds the event lines in a fixed order: the halt, the counter, the
// watches, then any printf output. As draining moves the read position, a second halt does not
// repeat old output.
std::vector<std::string> AsicUnit::Halt(const char* reason) {
    halted_ = true;
    std::vector<std::string> lines;
    lines.push_back(Event(std::string("event=\"halted\" haltReason=\"") + reason + "\""));
    lines.push_back(Event("event=\"register\" name=\"pc\" addr=\"" + Hex4(kCpuPc) + "\" value=\"" + Hex4(pc()) +
                          "\""));
    for (size_t i = 0; i < kWatches; ++i) {
        // Unset slots are skipped but the numbering stays, so a lone watch in slot 2 is still
        // reported as watch2.
        if (!watches_[i]) continue;
        lines.push_back(Event("event=\"register\" name=\"watch" + std::to_string(i) + "\" addr=\"" +
                              Hex4(*watches_[i]) + "\" value=\"" + Hex4(Read(AsicBank::kData, *watches_[i])) +
                              "\""));
    }
    if (auto stream = TakePrintf()) lines.push_back(Event("event=\"printf\" " + *stream));
    return lines;
}

// Clears just the CPU bank, so the counter restarts at 0 while other memory, breakpoints and
// watches keep their contents.
std::vector<std::string> AsicUnit::Reset() {
    auto& cpu = banks_[static_cast<size_t>(AsicBank::kCpu)];
    std::fill(cpu.begin(), cpu.end(), 0);
    if (break_on_reset_) return Halt("breakOnReset");
    halted_ = false;
    return {Event("event=\"running\"")};
}

// Advances the counter and R0 by count, both wrapping at 16 bits: a counter of 0xFFFF stepped by 2
// becomes 0x0001. Breakpoints are not consulted, and a running unit ends up halted.
std::vector<std::string> AsicUnit::Step(uint32_t count) {
    Write(AsicBank::kCpu, kCpuPc, static_cast<uint16_t>(pc() + count));
    Write(AsicBank::kCpu, kCpuR0, static_cast<uint16_t>(Read(AsicBank::kCpu, kCpuR0) + count));
    return Halt("stepMode");
}

std::vector<std::string> AsicUnit::Stop() {
    if (halted_) return {};
    return Halt("debugStop");
}

// Works out in one go where the run ends. With a breakpoint in reach the result holds the running
// event followed by the halt lines; without one it holds the running event alone and the unit
// stays running.
std::vector<std::string> AsicUnit::Continue() {
    if (!halted_) return {};
    halted_ = false;
    std::vector<std::string> lines{Event("event=\"running\"")};
    const uint16_t start = pc();
    const uint16_t thread = Read(AsicBank::kCpu, kCpuThread);
    // The CPU runs one program word per instruction; the nearest breakpoint ahead stops it.
    std::optional<uint32_t> nearest;
    for (const auto& bp : breakpoints_) {
        // A breakpoint without a thread applies to every thread, one with a thread just to the
        // current one.
        if (!bp || (bp->thread && *bp->thread != thread)) continue;
        // The 16-bit cast measures forwards across the wrap: from 0xFFF0 to 0x0010 is 0x20 words.
        uint32_t distance = static_cast<uint16_t>(bp->address - start);
        // A breakpoint at the current counter counts as a full lap away, otherwise continuing from
        // a breakpoint would stop there again without moving.
        if (distance == 0) distance = 0x10000;
        if (distance <= kRunWindow && (!nearest || distance < *nearest)) nearest = distance;
    }
    // With no breakpoint in the window, the counter still moves on by the whole window.
    const uint32_t ran = nearest.value_or(kRunWindow);
    Write(AsicBank::kCpu, kCpuPc, static_cast<uint16_t>(start + ran));
    Write(AsicBank::kCpu, kCpuR0, static_cast<uint16_t>(Read(AsicBank::kCpu, kCpuR0) + ran));
    if (!nearest) return lines;
    auto halt = Halt("breakInstructon");
    lines.insert(lines.end(), halt.begin(), halt.end());
    return lines;
}

std::string AsicUnit::Describe() const {
    std::string breakpoints, watches;
    for (size_t i = 0; i < kBreakpoints; ++i) {
        if (!breakpoints_[i]) continue;
        if (!breakpoints.empty()) breakpoints += ",";
        // Entries read slot:address with an optional decimal thread, for example
        // "0:0010:3,2:0040".
        breakpoints += std::to_string(i) + ":" + Hex4(breakpoints_[i]->address);
        if (breakpoints_[i]->thread) breakpoints += ":" + std::to_string(*breakpoints_[i]->thread);
    }
    for (size_t i = 0; i < kWatches; ++i) {
        if (!watches_[i]) continue;
        if (!watches.empty()) watches += ",";
        watches += std::to_string(i) + ":" + Hex4(*watches_[i]);
    }
    return std::string("state=") + (halted_ ? "halted" : "running") + " pc=" + Hex4(pc()) +
           " breakpoints=" + (breakpoints.empty() ? "none" : breakpoints) +
           " watches=" + (watches.empty() ? "none" : watches) +
           " break_on_reset=" + (break_on_reset_ ? "yes" : "no") + " printf=" + (printf_ ? "on" : "off") +
           " fault=" + DescribeAsicFault(fault_);
}

}  // namespace vbench
