/*
 * Walks the stream from BOF to BOF, hands globals and worksheets to their own readers, and returns
 * them with a share in the bytes they were read from.
 */
#include "tavrel/workbook/stream.h"

namespace Biff {

ParsedStream ParseWorkbookStream(Bytes stream) {
    auto copy = std::make_shared<const std::vector<std::uint8_t>>(stream.begin(), stream.end());
    // The view must cover the copy, not the argument, because the cell lists go on pointing into
    // it.
    return ParseWorkbookStream(Bytes(copy->data(), copy->size()), copy);
}

ParsedStream ParseWorkbookStream(Bytes stream, std::shared_ptr<const void> owner) {
    ParsedStream parsed;
    parsed.bytes = std::move(owner);
    std::size_t position = 0;
    std::uint16_t code = 0;
    while (PeekCode(stream, position, code) && code == RecordCode::Bof) {
        BOF bof;
        std::size_t used = bof.Read(stream, position);
        if (used == 0) break;
        if (bof.type == SubstreamType::Globals) {
            // Reading starts again at the BOF, so this count replaces the BOF's own size.
            used = parsed.globals.Read(stream, position);
        } else if (bof.type == SubstreamType::Worksheet) {
            parsed.worksheets.emplace_back();
            used = parsed.worksheets.back().Read(stream, position);
        }
        position += used;
    }
    for (Worksheet& sheet : parsed.worksheets) sheet.cells.Own(parsed.bytes);
    return parsed;
}

}  // namespace Biff
