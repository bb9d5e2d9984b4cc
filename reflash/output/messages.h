#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The console's report lines besides the device information.
namespace reflash {

// Where the two engine callbacks write; they take no context, so one stream
// serves the process (the program has one run at a time).
void SetReportStream(FILE* out);
FILE* ReportStream();

// "Blk %3d of %3d\r", then two line ends once the last block is done. Flushed
// at every call so the carriage-return line moves while piped too.
void PrintProgress(unsigned current, unsigned total);
// One engine message and a line end.
void PrintMessage(const char* text);

// The line "-locale" prints: 1 English, 2 simplified, 3 traditional Chinese,
// anything else the default.
void PrintLocaleLine(FILE* out, int locale);

void PrintSensorId(FILE* out, unsigned value);

// The bytes of a "-Wconfig" file, sixteen to a numbered block.
void PrintHexDump(FILE* out, const uint8_t* bytes, size_t size);

}  // namespace reflash
