/*
 * Fills a Workbook from the globals part of a workbook stream. Workbook::Read walks the records
 * from a given position and picks a reader by record code; that reader joins any CONTINUE data and
 * hands it to the Decode of the record's type, which takes little-endian fields from fixed byte
 * offsets. Fonts, formats and the other listed kinds are appended to vectors in stream order,
 * while single records such as the window go into one member.
 */
#include "tavrel/workbook/globals.h"

namespace Biff {

namespace {

namespace Code {
constexpr std::uint16_t Window1 = 0x003D;
constexpr std::uint16_t Font = 0x0031;
constexpr std::uint16_t Format = 0x041E;
constexpr std::uint16_t XF = 0x00E0;
constexpr std::uint16_t Style = 0x0293;
constexpr std::uint16_t BoundSheet = 0x0085;
constexpr std::uint16_t SST = 0x00FC;
}  // namespace Code

}  // namespace

void Workbook::Window1::Decode(Bytes d) {
    left = LeOr0<std::uint16_t>(d, 0);
    top = LeOr0<std::uint16_t>(d, 2);
    width = LeOr0<std::uint16_t>(d, 4);
    height = LeOr0<std::uint16_t>(d, 6);
    options = LeOr0<std::uint16_t>(d, 8);
    activeSheet = LeOr0<std::uint16_t>(d, 10);
    firstTab = LeOr0<std::uint16_t>(d, 12);
    selectedTabs = LeOr0<std::uint16_t>(d, 14);
    tabWidth = LeOr0<std::uint16_t>(d, 16);
}

void Workbook::Font::Decode(Bytes d) {
    height = LeOr0<std::uint16_t>(d, 0);
    options = LeOr0<std::uint16_t>(d, 2);
    colour = LeOr0<std::uint16_t>(d, 4);
    weight = LeOr0<std::uint16_t>(d, 6);
    escapement = LeOr0<std::uint16_t>(d, 8);
    underline = LeOr0<std::uint8_t>(d, 10);
    family = LeOr0<std::uint8_t>(d, 11);
    characterSet = LeOr0<std::uint8_t>(d, 12);
    std::size_t offset = 14;
    // A name that cannot be read is replaced by a default one, so no half-read text stays behind.
    if (!name.Read(d, offset)) name = ShortText{};
}

void Workbook::Format::Decode(Bytes d) {
    index = LeOr0<std::uint16_t>(d, 0);
    std::size_t offset = 2;
    // The text may run on into CONTINUE records, so it also gets the offsets where their data
    // begin; Record::Read sets these before calling Decode.
    if (!text.Read(d, offset, continuations)) text = LongText{};
}

void Workbook::XF::Decode(Bytes d) {
    fontIndex = LeOr0<std::uint16_t>(d, 0);
    formatIndex = LeOr0<std::uint16_t>(d, 2);
    protection = LeOr0<std::uint16_t>(d, 4);
    alignment = LeOr0<std::uint8_t>(d, 6);
    rotation = LeOr0<std::uint8_t>(d, 7);
    indent = LeOr0<std::uint8_t>(d, 8);
    usedAttributes = LeOr0<std::uint8_t>(d, 9);
    border1 = LeOr0<std::uint32_t>(d, 10);
    border2 = LeOr0<std::uint32_t>(d, 14);
    pattern = LeOr0<std::uint16_t>(d, 18);
}

void Workbook::Style::Decode(Bytes d) {
    word = LeOr0<std::uint16_t>(d, 0);
    // BuiltIn tests bit 15 of the word, so the word must be read first: 0x8003 takes bytes 2 and 3
    // as id and level, 0x0003 reads a name from byte 2.
    if (BuiltIn()) {
        builtInId = LeOr0<std::uint8_t>(d, 2);
        level = LeOr0<std::uint8_t>(d, 3);
    } else {
        std::size_t offset = 2;
        if (!name.Read(d, offset, continuations)) name = LongText{};
    }
}

void Workbook::BoundSheet::Decode(Bytes d) {
    bofPosition = LeOr0<std::uint32_t>(d, 0);
    visibility = LeOr0<std::uint8_t>(d, 4);
    sheetType = LeOr0<std::uint8_t>(d, 5);
    std::size_t offset = 6;
    if (!name.Read(d, offset)) name = ShortText{};
}

std::size_t Workbook::Read(Bytes stream, std::size_t position) {
    return ReadUntilEof(stream, position, [&](std::uint16_t code, std::size_t at) -> std::size_t {
        // Each case returns the stream bytes taken, CONTINUE records included; a 0 from a cut
        // record ends the walk.
        switch (code) {
            case RecordCode::Bof: return bof.Read(stream, at);
            case RecordCode::Eof: return eof.Read(stream, at);
            case Code::Window1: return window1.Read(stream, at);
            case Code::Font: return ReadInto(fonts, stream, at);
            case Code::XF: return ReadInto(xfs, stream, at);
            case Code::Style: return ReadInto(styles, stream, at);
            case Code::Format: return ReadInto(formats, stream, at);
            case Code::BoundSheet: return ReadInto(boundSheets, stream, at);
            case Code::SST: return sst.Read(stream, at);
            default: return RecordExtent(stream, at);
        }
    });
}

}  // namespace Biff
