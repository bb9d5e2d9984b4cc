#include "tavrel/workbook/stream.h"

namespace Biff {

ParsedStream ParseWorkbookStream(Bytes stream) {
    ParsedStream parsed;
    std::size_t position = 0;
    std::uint16_t code = 0;
    while (PeekCode(stream, position, code) && code == RecordCode::Bof) {
        BOF bof;
        std::size_t used = bof.Read(stream, position);
        if (used == 0) break;
        if (bof.type == SubstreamType::Globals) {
            used = parsed.globals.Read(stream, position);
        } else if (bof.type == SubstreamType::Worksheet) {
            parsed.worksheets.emplace_back();
            used = parsed.worksheets.back().Read(stream, position);
        }
        position += used;
    }
    return parsed;
}

}  // namespace Biff
