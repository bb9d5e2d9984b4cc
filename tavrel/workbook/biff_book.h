#pragma once

// A BIFF8 workbook file (.xls) read whole: its sheets, their names and their cells.

#include <memory>
#include <string>
#include <vector>

#include "tavrel/workbook/compound_file.h"
#include "tavrel/workbook/sheet_table.h"
#include "tavrel/workbook/stream.h"

namespace Biff {

class BiffBook {
  public:
    // A "Workbook" stream larger than this is not read (the workbook has no
    // sheets): limit workbooks are ten times smaller, and the records of a stream
    // can take some thirty times its size in memory.
    static constexpr std::size_t kMaxStreamBytes = 8u * 1024 * 1024;

    BiffBook();
    ~BiffBook();
    BiffBook(const BiffBook&) = delete;
    BiffBook& operator=(const BiffBook&) = delete;

    // Opens the compound file at `path` and reads its "Workbook" stream. False
    // only when the file cannot be opened as a compound file (the workbook is
    // then empty); a missing or unreadable stream gives a workbook without sheets.
    bool Load(const std::string& path);
    // Reads the bytes of a "Workbook" stream in place of a file's: truncated or
    // inconsistent data gives the sheets read before the fault.
    void LoadStream(Bytes stream);
    // Releases the open compound file, if any; the sheets stay.
    void Close();

    int SheetCount() const { return static_cast<int>(sheets_.size()); }
    // The name of sheet `index` (the index-th BOUNDSHEET of the globals; empty
    // when the globals name fewer sheets); none for an index out of range.
    const ShortText* SheetName(int index) const;
    // The cell table of sheet `index`; none for an index out of range.
    std::shared_ptr<SheetTable> Sheet(int index) const;

    const Workbook& Globals() const { return parsed_.globals; }
    const std::vector<Worksheet>& Worksheets() const { return parsed_.worksheets; }

  private:
    std::unique_ptr<CompoundFile> file_;
    ParsedStream parsed_;
    std::vector<std::shared_ptr<SheetTable>> sheets_;
    ShortText noName_;
};

}  // namespace Biff
