/*
 * Fills the BOF fields from fixed offsets, with 0 for each field the data cuts off.
 */
#include "tavrel/workbook/bof.h"

namespace Biff {

void BOF::Decode(Bytes d) {
    version = LeOr0<std::uint16_t>(d, 0);
    type = LeOr0<std::uint16_t>(d, 2);
    build = LeOr0<std::uint16_t>(d, 4);
    year = LeOr0<std::uint16_t>(d, 6);
    historyFlags = LeOr0<std::uint32_t>(d, 8);
    lowestVersion = LeOr0<std::uint32_t>(d, 12);
}

}  // namespace Biff
