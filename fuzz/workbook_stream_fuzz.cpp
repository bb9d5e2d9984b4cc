// Feeds arbitrary bytes to the workbook stream reader as a "Workbook" stream:
// any input must give some sheets (maybe none), never a crash, a read outside
// the input or memory beyond what the input can account for.
#include <cstddef>
#include <cstdint>

#include "tavrel/workbook/biff_book.h"
#include "tavrel/workbook/cells.h"
#include "tavrel/workbook/sheet_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Biff::BiffBook book;
    book.LoadStream(Biff::Bytes(data, size));
    size_t touched = 0;
    for (int i = 0; i < book.SheetCount(); ++i) {
        const Biff::ShortText* name = book.SheetName(i);
        if (!name) __builtin_trap();  // every sheet has a name, if an empty one
        touched += name->text8.size() + name->text16.size();
        auto sheet = book.Sheet(i);
        if (!sheet || sheet->rowCount < 1 || sheet->columnCount < 1 || sheet->rowCount > 65536 ||
            sheet->columnCount > 256)
            __builtin_trap();
        // The limit loader reads the top-left corner of each sheet.
        for (int row = 0; row < 40 && row < sheet->rowCount; ++row) {
            for (int column = 0; column < 130 && column < sheet->columnCount; ++column) {
                const Biff::CellValue* cell = sheet->Cell(row, column);
                if (!cell) __builtin_trap();
                if (const std::string* text = cell->GetString()) touched += text->size();
                touched += cell->text16.size();
                double kept = 0;
                if (cell->formula && Biff::KeptNumber(*cell->formula, kept)) ++touched;
            }
        }
    }
    volatile size_t sink = touched;
    (void)sink;
    return 0;
}
