#pragma once

// Cuts a whole "Workbook" stream into its globals and worksheet substreams.

#include <vector>

#include "tavrel/workbook/globals.h"
#include "tavrel/workbook/worksheet.h"

namespace Biff {

struct ParsedStream {
    Workbook globals;
    std::vector<Worksheet> worksheets;
};

// Reads substreams while the next record is a BOF: globals and worksheets are
// parsed, a substream of any other type (a chart sheet) ends the reading, as
// does a truncated record. Never reads outside `stream`.
ParsedStream ParseWorkbookStream(Bytes stream);

}  // namespace Biff
