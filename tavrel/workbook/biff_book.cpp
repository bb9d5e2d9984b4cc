/*
 * Turns an .xls file into sheet tables in three steps: file bytes, the "Workbook" stream inside
 * them, then one table per parsed worksheet. Load clears the former content first, so a failed
 * load leaves no sheets. LoadStream joins at the parsing step.
 */
#include "tavrel/workbook/biff_book.h"

#include <optional>
#include <utility>

#include "platform/files/input_file.h"

namespace Biff {

BiffBook::BiffBook() = default;
BiffBook::~BiffBook() = default;

bool BiffBook::Load(const std::string& path) {
    Close();
    parsed_ = ParsedStream{};
    sheets_.clear();
    errorText_.clear();
    std::optional<platform::InputFileBuffer> read = platform::ReadInputFileBuffer(path, kMaxFileBytes, errorText_);
    if (!read) return false;
    // Shared, so that the compound file can hold on to the bytes its span points into after this
    // function returns.
    auto bytes = std::make_shared<const platform::InputFileBuffer>(std::move(*read));
    file_ = OpenCompoundFile(Bytes(bytes->data(), bytes->size()), bytes);
    if (!file_) {
        errorText_ = kNotAWorkbook;
        return false;
    }
    if (!file_->HasStream("Workbook")) return true;  // a compound file of another kind: no sheets
    Bytes stream;
    std::shared_ptr<const void> owner = file_->ReadStream("Workbook", stream, kMaxStreamBytes);
    if (!owner) {
        errorText_ = "has a workbook stream that cannot be read or is larger than " +
                     std::to_string(kMaxStreamBytes) + " bytes";
        return false;
    }
    // The owner travels with the stream because cells are kept as places in it and decoded on
    // later visits.
    parsed_ = ParseWorkbookStream(stream, std::move(owner));
    BuildSheets();
    return true;
}

void BiffBook::LoadStream(Bytes stream) {
    // No owner is passed: the caller must keep these bytes alive while the worksheets' cells are
    // read.
    parsed_ = ParseWorkbookStream(stream);
    BuildSheets();
}

void BiffBook::BuildSheets() {
    sheets_.clear();
    sheets_.reserve(parsed_.worksheets.size());
    for (std::size_t i = 0; i < parsed_.worksheets.size(); ++i) {
        sheets_.push_back(SheetTable::Build(static_cast<int>(i), parsed_.worksheets[i], parsed_.globals.sst));
    }
}

void BiffBook::Close() { file_.reset(); }

const ShortText* BiffBook::SheetName(int index) const {
    if (index < 0 || index >= SheetCount()) return nullptr;
    const auto& names = parsed_.globals.boundSheets;
    // With three sheets but two names, index 2 gets the address of the empty noName_.
    return static_cast<std::size_t>(index) < names.size() ? &names[static_cast<std::size_t>(index)].name : &noName_;
}

std::shared_ptr<SheetTable> BiffBook::Sheet(int index) const {
    if (index < 0 || index >= SheetCount()) return nullptr;
    return sheets_[static_cast<std::size_t>(index)];
}

}  // namespace Biff
