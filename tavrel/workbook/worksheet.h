#pragma once

// A worksheet substream: its layout records, merged ranges and cell table.

#include <cstdint>
#include <vector>

#include "tavrel/workbook/bof.h"
#include "tavrel/workbook/cells.h"

namespace Biff {

class Worksheet {
  public:
    class Index : public Record {
      public:
        std::uint32_t firstRow = 0, lastRowPlus1 = 0;
        std::vector<std::uint32_t> dbCellPositions;  // as many as the data holds

      protected:
        void Decode(Bytes d) override;
    };

    class Dimensions : public Record {
      public:
        std::uint32_t firstRow = 0, lastRowPlus1 = 0;
        std::uint16_t firstColumn = 0, lastColumnPlus1 = 0;

      protected:
        void Decode(Bytes d) override;
    };

    class ColInfo : public Record {
      public:
        std::uint16_t firstColumn = 0, lastColumn = 0, width = 0, xf = 0, options = 0;

      protected:
        void Decode(Bytes d) override;
    };
    using ColInfos = std::vector<ColInfo>;

    class Window2 : public Record {
      public:
        std::uint16_t options = 0, topRow = 0, leftColumn = 0;
        std::uint32_t gridColour = 0;
        std::uint16_t pageBreakZoom = 0, normalZoom = 0;

      protected:
        void Decode(Bytes d) override;
    };

    class MergedCells {
      public:
        class MergedCell : public Record {
          public:
            struct Range {
                std::uint16_t firstRow = 0, lastRow = 0, firstColumn = 0, lastColumn = 0;
            };
            std::vector<Range> ranges;  // as many as both the count and the data allow

          protected:
            void Decode(Bytes d) override;
        };
        std::vector<MergedCell> records;
    };

    using CellTable = Biff::CellTable;

    // Reads the worksheet from its BOF at `position` up to and including EOF.
    // Returns the bytes consumed; the reading stops early at a truncated record.
    std::size_t Read(Bytes stream, std::size_t position);

    BOF bof;
    Index index;
    CellTable cells;
    Dimensions dimensions;
    Window2 window2;
    ColInfos colInfos;
    MergedCells merged;
    YEOF eof;
};

}  // namespace Biff
