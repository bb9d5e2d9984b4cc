/*
 * Writes the run's console lines: block progress, engine messages, the locale line, the sensor ID
 * and a hex dump. The two engine callbacks share one process-wide stream, which starts as stdout
 * and is replaced through SetReportStream; the other printers take their stream from the caller.
 */
#include "reflash/output/messages.h"

namespace reflash {

namespace {

FILE* gReport = stdout;

}  // namespace

void SetReportStream(FILE* out) { gReport = out; }

FILE* ReportStream() { return gReport; }

void PrintProgress(unsigned current, unsigned total) {
    std::fprintf(gReport, "Blk %3d of %3d\r", static_cast<int>(current), static_cast<int>(total));
    if (current == total && total != 0) std::fputs("\n\n", gReport);
    std::fflush(gReport);
}

void PrintMessage(const char* text) {
    std::fprintf(gReport, "%s\n", text != nullptr ? text : "");
    std::fflush(gReport);
}

void PrintLocaleLine(FILE* out, int locale) {
    switch (locale) {
        case 1: std::fputs("Locale using English \n", out); break;
        case 2: std::fputs("Locale using Chinese Simplified \n", out); break;
        case 3: std::fputs("Locale using Chinese Traditional \n", out); break;
        default: std::fputs("Unknown Locale format, using default locale\n", out); break;
    }
}

void PrintSensorId(FILE* out, unsigned value) {
    std::fprintf(out, "Sensor ID : 0x%04X\nQuery Sensor ID successful\n", value & 0xFFFFu);
}

void PrintHexDump(FILE* out, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // A new block starts at each multiple of 16: byte 35 is the fourth one in block 2.
        if (i % 16 == 0) std::fprintf(out, "\n [Block %3zu]  ", i / 16);
        std::fprintf(out, "%02X-", bytes[i]);
    }
    std::fputs("\n", out);
}

}  // namespace reflash
