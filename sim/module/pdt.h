#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/config.h"

namespace vbench {

// Where the PDT lives on every page: the first 6-byte entry at 0xE9, further entries 6 bytes lower.
constexpr uint8_t kPdtFirstEntry = 0xE9;
constexpr uint8_t kPdtEntrySize = 6;
// Entries a page can hold while keeping room for the zero entry that ends its table.
constexpr size_t kPdtMaxEntriesPerPage = 38;
constexpr uint8_t kPageSelectRegister = 0xFF;

constexpr uint16_t RegisterAddress(uint8_t page, uint8_t offset) {
    return static_cast<uint16_t>(page << 8 | offset);
}

// F01 alone on page 0: query 0x00 (21 registers), command 0x15, control 0x16 (device control,
// interrupt enable), data 0x18 (device status, interrupt status); one interrupt source.
std::vector<PdtFunction> DefaultFunctions();

// Checks counts and fields; `error` names the problem.
bool CheckFunctions(const std::vector<PdtFunction>& functions, std::string* error);

// Writes the 6-byte entries of every page into a 64 KiB register image.
void WritePdt(const std::vector<PdtFunction>& functions, std::vector<uint8_t>* image);
// Clears the entries WritePdt wrote for `functions`.
void ErasePdt(const std::vector<PdtFunction>& functions, std::vector<uint8_t>* image);

// The first PDT entry of a function, or nullptr.
const PdtFunction* FindFunction(const std::vector<PdtFunction>& functions, uint8_t number);

// Interrupt status bits are handed out in table order (page by page, entry by entry), each function
// taking as many as it has sources.
struct InterruptSpan {
    uint32_t first_bit = 0;
    uint32_t count = 0;
};
std::optional<InterruptSpan> InterruptBits(const std::vector<PdtFunction>& functions, uint8_t number);
uint32_t TotalInterrupts(const std::vector<PdtFunction>& functions);

}  // namespace vbench
