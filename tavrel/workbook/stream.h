#pragma once

// Cuts a whole "Workbook" stream into its globals and worksheet substreams.

#include <memory>
#include <vector>

#include "tavrel/workbook/globals.h"
#include "tavrel/workbook/worksheet.h"

namespace Biff {

struct ParsedStream {
    Workbook globals;
    std::vector<Worksheet> worksheets;
    // Keeps the stream's bytes, which the worksheets' cell lists point into.
    std::shared_ptr<const void> bytes;
};

// Reads substreams while the next record is a BOF: globals and worksheets are
// parsed, a substream of any other type (a chart sheet) ends the reading, as
// does a truncated record. Never reads outside the stream. The first form
// copies `stream`; the second reads it in place, sharing `owner`, which keeps it.
ParsedStream ParseWorkbookStream(Bytes stream);
ParsedStream ParseWorkbookStream(Bytes stream, std::shared_ptr<const void> owner);

}  // namespace Biff
