#pragma once

// The workbook globals substream: window, fonts, formats, styles, the sheet
// list and the shared strings.

#include <cstdint>
#include <vector>

#include "tavrel/workbook/bof.h"
#include "tavrel/workbook/shared_strings.h"
#include "tavrel/workbook/text.h"

namespace Biff {

class Workbook {
  public:
    class Window1 : public Record {
      public:
        std::uint16_t left = 0, top = 0, width = 0, height = 0;
        std::uint16_t options = 0, activeSheet = 0, firstTab = 0, selectedTabs = 1, tabWidth = 600;

      protected:
        void Decode(Bytes d) override;
    };

    class Font : public Record {
      public:
        std::uint16_t height = 200, options = 0, colour = 0x7FFF, weight = 400, escapement = 0;
        std::uint8_t underline = 0, family = 0, characterSet = 0;
        ShortText name;

      protected:
        void Decode(Bytes d) override;
    };

    class Format : public Record {
      public:
        std::uint16_t index = 0;
        LongText text;

      protected:
        void Decode(Bytes d) override;
    };

    class XF : public Record {
      public:
        std::uint16_t fontIndex = 0, formatIndex = 0, protection = 0;
        std::uint8_t alignment = 0, rotation = 0, indent = 0, usedAttributes = 0;
        std::uint32_t border1 = 0, border2 = 0;
        std::uint16_t pattern = 0;

      protected:
        void Decode(Bytes d) override;
    };

    class Style : public Record {
      public:
        std::uint16_t word = 0;
        std::uint8_t builtInId = 0, level = 0;  // built-in styles (bit 15 of the word)
        LongText name;                          // user styles

        bool BuiltIn() const { return (word & 0x8000) != 0; }

      protected:
        void Decode(Bytes d) override;
    };

    class BoundSheet : public Record {
      public:
        std::uint32_t bofPosition = 0;
        std::uint8_t visibility = 0, sheetType = 0;
        ShortText name;

      protected:
        void Decode(Bytes d) override;
    };

    using SharedStringTable = Biff::SharedStringTable;

    // Only filled when a workbook is written; read files skip it.
    class ExtSST : public Record {
      public:
        struct Bucket {
            std::uint32_t streamPosition = 0;
            std::uint16_t offset = 0;
        };
        std::uint16_t stringsPerBucket = 8;
        std::vector<Bucket> buckets;
    };

    // Reads the globals after their BOF at `position` up to and including EOF.
    // Returns the bytes consumed; the reading stops early at a truncated record.
    std::size_t Read(Bytes stream, std::size_t position);

    BOF bof;
    Window1 window1;
    std::vector<Font> fonts;
    std::vector<XF> xfs;
    std::vector<Style> styles;
    std::vector<Format> formats;
    std::vector<BoundSheet> boundSheets;
    SharedStringTable sst;
    ExtSST extSst;
    YEOF eof;
};

}  // namespace Biff
