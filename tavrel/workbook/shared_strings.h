#pragma once

// The shared string table (SST) of the workbook globals.

#include <cstdint>
#include <vector>

#include "tavrel/workbook/record.h"
#include "tavrel/workbook/text.h"

namespace Biff {

class SharedStringTable : public Record {
  public:
    std::uint32_t totalCount = 0;
    std::uint32_t uniqueCount = 0;
    // The strings read; fewer than the unique count when the data ends early.
    std::vector<LongText> strings;

  protected:
    void Decode(Bytes d) override;
    bool KeepsData() const override { return false; }
};

}  // namespace Biff
