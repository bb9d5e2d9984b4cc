#pragma once

#include <cstdint>
#include <map>

#include "tavrel/rmi4/description/function.h"

namespace RMI4::Discovery {

// The PDT's base addresses (page << 8 | base) and the function of each.
using BaseAddressMap = std::map<uint16_t, uint8_t>;

// Status bits of the correction.
enum CorrectionStatus : int {
    kOverlapsRemoved = 0x01,
    kGapFilled = 0x02,
    kRemovalFailed = 0x04,
    kGapFillFailed = 0x08,
    kRootHasErrors = 0x10,
};

// Walks every address of the pages (offsets 0 to 254) in order: where several
// registers share an address it keeps the lowest-numbered and truncates the
// others' collections; where one collection stops short of the next it fills
// the gap with plain registers up to the next PDT base on that page. What it
// removes and adds is recorded in the root. Returns the status bits, 0x10 when
// the root holds any error text.
int CorrectRegisterMap(Description::Functions& root, uint8_t firstPage, uint8_t lastPage,
                       const BaseAddressMap& bases);

// Truncates the collection holding the register from it on; 0 or 0x04.
int RemoveOverlap(Description::Functions& root, Description::Register& reg);

// Fills the addresses after previous with plain registers of its collection;
// 0x02 or 0x08.
int FillGap(Description::Functions& root, Description::Register& previous, Description::Register& next,
            const BaseAddressMap& bases);

}  // namespace RMI4::Discovery
