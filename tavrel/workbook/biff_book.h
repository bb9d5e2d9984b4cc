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

    // The file itself may not be larger than this: a compound file holds its
    // stream and some directory sectors.
    static constexpr std::size_t kMaxFileBytes = kMaxStreamBytes + 512u * 1024;
    // ErrorText() of a file that is not a compound file.
    static constexpr const char* kNotAWorkbook = "is not a workbook file";

    // Reads the file at `path` (a regular file within kMaxFileBytes) and its
    // "Workbook" stream. False, with ErrorText() saying why, when the file
    // cannot be read, is not a compound file, or holds a "Workbook" stream that
    // cannot be read or is over kMaxStreamBytes (the workbook is then empty);
    // a compound file without that stream gives a workbook without sheets.
    bool Load(const std::string& path);
    const std::string& ErrorText() const { return errorText_; }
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
    // Builds the sheet tables of the parsed stream.
    void BuildSheets();

    std::unique_ptr<CompoundFile> file_;
    ParsedStream parsed_;
    std::vector<std::shared_ptr<SheetTable>> sheets_;
    ShortText noName_;
    std::string errorText_;
};

}  // namespace Biff
