/*
 * Builds and searches the table that tells a host which functions a module has and where their
 * registers are. CheckFunctions should pass before WritePdt is called, since the entry addresses
 * and packed fields rely on its limits. Lookups and interrupt numbering go by page first, while
 * entries are placed by a count kept for each page; both keep the given order within a page, so
 * they agree on which function comes first.
 */
#include "module/pdt.h"

#include <algorithm>
#include <array>

namespace vbench {
namespace {

// Table order: by page, and within a page in the order given.
std::vector<const PdtFunction*> InTableOrder(const std::vector<PdtFunction>& functions) {
    std::vector<const PdtFunction*> ordered;
    for (const auto& function : functions) ordered.push_back(&function);
    // The sort must be stable, or functions of one page could swap places and their interrupt bits
    // with them. The pointers lead into the caller's list and last only as long as it does.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PdtFunction* a, const PdtFunction* b) { return a->page < b->page; });
    return ordered;
}

}  // namespace

std::vector<PdtFunction> DefaultFunctions() {
    PdtFunction f01;
    f01.number = 0x01;
    f01.page = 0;
    f01.query = 0x00;
    f01.command = 0x15;
    f01.control = 0x16;
    f01.data = 0x18;
    f01.interrupts = 1;
    return {f01};
}

bool CheckFunctions(const std::vector<PdtFunction>& functions, std::string* error) {
    std::array<size_t, 256> per_page{};
    for (const auto& function : functions) {
        if (function.number == 0) {
            *error = "function number 0 would end the table";
            return false;
        }
        if (function.interrupts > 7 || function.version > 3) {
            *error = "interrupts must be 0-7 and version 0-3";
            return false;
        }
        // With entries 6 bytes apart from 0xE9 down, the 38th starts at 233 - 37 * 6 = 11; a 40th
        // would fall below 0 and wrap round within the page.
        if (++per_page[function.page] > kPdtMaxEntriesPerPage) {
            *error = "more than 38 functions on page " + std::to_string(function.page);
            return false;
        }
    }
    return true;
}

namespace {

// The address of each function's entry, in the order given: a page's first
// entry at 0xE9, each further one 6 bytes lower.
std::vector<uint16_t> EntryAddresses(const std::vector<PdtFunction>& functions) {
    std::array<size_t, 256> used{};
    std::vector<uint16_t> entries;
    entries.reserve(functions.size());
    for (const auto& function : functions) {
        // Each page counts for itself, so functions of different pages may be mixed in the list. A
        // page's third entry lands at 0xE9 - 12 = 0xDD.
        const size_t index = used[function.page]++;
        entries.push_back(
            RegisterAddress(function.page, static_cast<uint8_t>(kPdtFirstEntry - index * kPdtEntrySize)));
    }
    return entries;
}

}  // namespace

void WritePdt(const std::vector<PdtFunction>& functions, std::vector<uint8_t>* image) {
    const std::vector<uint16_t> entries = EntryAddresses(functions);
    for (size_t i = 0; i < functions.size(); ++i) {
        const PdtFunction& function = functions[i];
        // The entry address is the lowest of its six bytes, so a page's first entry runs from 0xE9
        // to 0xEE, with the function number on top.
        uint8_t* at = image->data() + entries[i];
        at[0] = function.query;
        at[1] = function.command;
        at[2] = function.control;
        at[3] = function.data;
        // Interrupt count in bits 0-2 and version in bits 5-6: 1 interrupt and version 2 give
        // 0x41.
        at[4] = static_cast<uint8_t>((function.interrupts & 0x7) | (function.version & 0x3) << 5);
        at[5] = function.number;
    }
}

void ErasePdt(const std::vector<PdtFunction>& functions, std::vector<uint8_t>* image) {
    // Needs the same functions per page as were written; a shorter list would leave the lowest
    // entries standing.
    for (const uint16_t entry : EntryAddresses(functions)) std::fill_n(image->begin() + entry, kPdtEntrySize, 0);
}

const PdtFunction* FindFunction(const std::vector<PdtFunction>& functions, uint8_t number) {
    // When a number is listed twice, the one on the lowest page is found, and on the same page the
    // one given first.
    for (const PdtFunction* function : InTableOrder(functions)) {
        if (function->number == number) return function;
    }
    return nullptr;
}

std::optional<InterruptSpan> InterruptBits(const std::vector<PdtFunction>& functions, uint8_t number) {
    uint32_t next = 0;
    for (const PdtFunction* function : InTableOrder(functions)) {
        if (function->number == number) return InterruptSpan{next, function->interrupts};
        // Each function's bits follow those of the functions before it: with counts 1, 2 and 3,
        // the third starts at bit 3. A function without interrupts still gets a span, with count
        // 0.
        next += function->interrupts;
    }
    return std::nullopt;
}

uint32_t TotalInterrupts(const std::vector<PdtFunction>& functions) {
    uint32_t total = 0;
    for (const auto& function : functions) total += function.interrupts;
    return total;
}

}  // namespace vbench
