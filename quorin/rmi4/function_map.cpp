/*
 * Walks a device's Page Description Table and keeps one descriptor per function number, the first
 * one found. Scan empties the map, fills it page by page, then passes it to the flash-enabled
 * property whose value sets inBootloader. Pointers from Find point into the map and dangle after
 * the next Clear, which Scan also calls.
 */
#include "quorin/rmi4/function_map.h"

#include <atomic>

#include "quorin/commonlib/device/interface.h"
#include "quorin/property/device/properties.h"

namespace {

constexpr uint32_t kPageCount = 128;
constexpr uint8_t kFirstEntry = 0xE9;
constexpr uint8_t kEntrySize = 6;
// Entries sit above 0xC0: seven at most per page.
constexpr uint8_t kLowestEntryBound = 0xC0;
constexpr uint8_t kFlashFunction = 0x34;

// One counter serves every map in the process, so two maps never share a number; the first handed
// out is 1.
uint64_t NextGeneration() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

}  // namespace

FunctionDescriptor DecodePdtEntry(const uint8_t (&entry)[6], uint8_t page) {
    const uint16_t high = static_cast<uint16_t>(page << 8);
    FunctionDescriptor descriptor;
    descriptor.queryBase = static_cast<uint16_t>(high | entry[0]);
    descriptor.commandBase = static_cast<uint16_t>(high | entry[1]);
    descriptor.controlBase = static_cast<uint16_t>(high | entry[2]);
    descriptor.dataBase = static_cast<uint16_t>(high | entry[3]);
    // Byte 4 packs two fields: 0x45 gives version 2 (bits 5 and 6) and 5 interrupt sources (bits 0
    // to 2).
    descriptor.version = static_cast<uint8_t>(entry[4] >> 5 & 0x03);
    descriptor.interruptSourceCount = static_cast<uint8_t>(entry[4] & 0x07);
    descriptor.functionNumber = entry[5];
    return descriptor;
}

RmiFunctionMap::RmiFunctionMap() : generation_(NextGeneration()) {}

RmiFunctionMap::~RmiFunctionMap() { Clear(); }

void RmiFunctionMap::Clear() {
    functions.clear();
    order.clear();
    generation_ = NextGeneration();
}

const FunctionDescriptor* RmiFunctionMap::Find(uint8_t functionNumber) const {
    const auto found = functions.find(functionNumber);
    return found == functions.end() ? nullptr : found->second.get();
}

Result RmiFunctionMap::Scan(commonlib::Device* device) {
    if (!device) return commonlib::results::kNullPointer;
    Clear();
    uint32_t pageLimit = kPageCount;
    Result last = commonlib::results::kSuccess;
    for (uint32_t page = 0; page < pageLimit; ++page) {
        // Offsets run downwards from 0xE9 to 0xC5, so page 2 starts at address 0x02E9. A function
        // number of 0 ends only its page.
        for (uint8_t offset = kFirstEntry; offset > kLowestEntryBound; offset = static_cast<uint8_t>(offset - kEntrySize)) {
            uint8_t entry[6] = {};
            commonlib::RegisterRequest request{static_cast<uint16_t>(page << 8 | offset), kEntrySize, entry};
            last = device->read(&request, kPdtTimeoutMs);
            if (!last.ok()) break;
            const uint8_t number = entry[5];
            if (number == 0) break;
            if (functions.count(number) == 0) {
                functions[number] = std::make_unique<FunctionDescriptor>(DecodePdtEntry(entry, static_cast<uint8_t>(page)));
                order.push_back(number);
                continue;
            }
            // A bootloader mirrors its table on a later page: that page is the last one.
            if (number == kFlashFunction && page != 0) {
                // The page is already past this limit, so the outer loop ends after it, while
                // continue still reads its remaining entries.
                pageLimit = 1;
                continue;
            }
            break;
        }
    }
    // Entries were added since Clear took its number, so the filled map needs a new one.
    generation_ = NextGeneration();
    if (!last.ok()) return last;
    quorin::FlashEnabled flashEnabled;
    const Result read = flashEnabled.Read(device, this);
    inBootloader = read.ok() && flashEnabled.value;
    return read;
}
