#include "tavrel/workbook/shared_strings.h"

#include <algorithm>

namespace Biff {

void SharedStringTable::Decode(Bytes d) {
    strings.clear();
    if (!ReadLe(d, 0, totalCount) || !ReadLe(d, 4, uniqueCount)) return;
    // The count comes from the file: every string takes at least 3 bytes, so
    // the data, not the count, bounds the table.
    strings.reserve(std::min<std::size_t>(uniqueCount, (d.size() - 8) / 3));
    std::size_t offset = 8;
    for (std::uint32_t i = 0; i < uniqueCount; ++i) {
        LongText text;
        if (!text.Read(d, offset, continuations)) break;
        strings.push_back(std::move(text));
    }
}

}  // namespace Biff
