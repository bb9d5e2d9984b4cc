// The sensor-limit workbook: one sheet per sensor test.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "tavrel/common/text.h"
#include "tavrel/limits/holder.h"
#include "tavrel/plan/test_names.h"
#include "tavrel/workbook/biff_book.h"
#include "tavrel/workbook/cells.h"
#include "tavrel/workbook/sheet_table.h"

namespace Pellumo::ConfigFile {

namespace {

// How a recognised sheet is read.
enum class Layout { kPairGrid, kValueGrid, kPinRow, kResistanceRow, kExtended };

struct Sheet {
    const char* name;
    int key;
    Layout layout;
    int columns;  // the row layouts: the values in row 1
};

const Sheet* FindSheet(const std::string& name) {
    static const Sheet kSheets[] = {
        {"FullRawCapacitance", 8, Layout::kPairGrid, 0},
        {"AdcRange", 14, Layout::kPairGrid, 0},
        {"SensorSpeed", 15, Layout::kValueGrid, 0},
        {"TRxOpen", 16, Layout::kPinRow, LimitHolder::kRows + LimitHolder::kColumns},
        {"TRxGround", 17, Layout::kPinRow, LimitHolder::kRows + LimitHolder::kColumns},
        {"TRxToTRxShort", 18, Layout::kPinRow, LimitHolder::kRows + LimitHolder::kColumns},
        {"HighResistance", 9, Layout::kResistanceRow, 3},
        {"GpioOpens", 11, Layout::kPinRow, 8},
        {"GpioShorts", 12, Layout::kPinRow, 8},
        {"GuardPinShort", 19, Layout::kPinRow, 13},
        {"ExtendedHighResistance", 13, Layout::kExtended, 0},
        {"ExtendedHighResistance_RefImage", 0, Layout::kExtended, 0},
    };
    for (const Sheet& sheet : kSheets) {
        if (name == sheet.name) return &sheet;
    }
    return nullptr;
}

constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// Text as the number reader sees it: characters beyond ASCII are never part of
// a number, so they stand as '?'.
std::string AsciiOf(const std::u16string& text) {
    std::string ascii;
    ascii.reserve(text.size());
    for (char16_t c : text) ascii += c < 0x80 ? static_cast<char>(c) : '?';
    return ascii;
}

double TextNumber(std::string_view text) {
    double value = 0;
    return ParseLeadingDouble(text, value) ? value : kNoNumber;
}

// A limit cell as a number: numbers as they stand, text of either width by the
// number it starts with ("-0.5 pF" is -0.5), a formula by the numeric result the
// spreadsheet program kept in it. What holds no number (text without one, a
// formula whose kept result is text, a boolean, an error or nothing, an error
// value, a number that is not finite) reads as NaN, which no limit comparison
// passes; an empty cell reads as 0.
double CellNumber(Biff::SheetTable& table, int row, int column) {
    const Biff::CellValue* cell = table.Cell(row, column);
    if (cell == nullptr) return 0;
    double value = 0;
    switch (cell->kind) {
        case Biff::Undefined: return cell->error ? kNoNumber : 0;
        case Biff::Integer: return cell->intValue;
        case Biff::Double: value = cell->doubleValue; break;
        case Biff::Text8: return TextNumber(cell->text8);
        case Biff::Text16: return TextNumber(AsciiOf(cell->text16));
        case Biff::FormulaKind:
            if (!cell->formula || !Biff::KeptNumber(*cell->formula, value)) return kNoNumber;
            break;
        default: return kNoNumber;
    }
    return std::isfinite(value) ? value : kNoNumber;
}

// The test record a sheet is filed under: the registered name of its id, or
// the sheet's own name where the id's name is another (the reference image).
std::string TestNameOf(const Sheet& sheet) {
    for (const TestName& record : TestNameTable()) {
        if (record.name == sheet.name || (record.id == sheet.key && sheet.key != 0)) return record.name;
    }
    return sheet.name;
}

std::shared_ptr<SensorTestLimit> ReadSheet(const Sheet& sheet, Biff::SheetTable& table) {
    constexpr int R = LimitHolder::kRows, C = LimitHolder::kColumns;
    const std::string name = TestNameOf(sheet);
    switch (sheet.layout) {
        case Layout::kPairGrid: {
            auto limit = std::make_shared<SensorTestLimit>(sheet.key, name, SensorTestLimit::kPairs, R, C);
            for (int i = 0; i < R; ++i) {
                for (int j = 0; j < C; ++j) {
                    // Stored (upper, lower); the sheet gives lower first.
                    limit->pairs.pairs[i][j] = {CellNumber(table, i + 1, 2 * j + 2), CellNumber(table, i + 1, 2 * j + 1)};
                }
            }
            return limit;
        }
        case Layout::kValueGrid: {
            auto limit = std::make_shared<SensorTestLimit>(sheet.key, name, SensorTestLimit::kValues, R, C);
            for (int i = 0; i < R; ++i) {
                for (int j = 0; j < C; ++j) limit->values.values[i][j] = CellNumber(table, i + 1, j + 1);
            }
            return limit;
        }
        case Layout::kResistanceRow: {
            auto limit = std::make_shared<SensorTestLimit>(sheet.key, name, SensorTestLimit::kPairs, 1, sheet.columns);
            for (int j = 0; j < sheet.columns; ++j) {
                limit->pairs.pairs[0][j] = {CellNumber(table, 1, 2 * j + 2), CellNumber(table, 1, 2 * j + 1)};
            }
            return limit;
        }
        case Layout::kPinRow: {
            auto limit = std::make_shared<SensorTestLimit>(sheet.key, name, SensorTestLimit::kValues, 1, sheet.columns);
            for (int j = 0; j < sheet.columns; ++j) limit->values.values[0][j] = CellNumber(table, 1, j + 1);
            return limit;
        }
        case Layout::kExtended: {
            auto limit = std::make_shared<SensorTestLimit>(sheet.key, name, SensorTestLimit::kValues, R + 1, C + 1);
            // The extra row and column stand at the sheet's last used row and column;
            // a sheet without a used cell has none (they read as 0).
            const int m = std::min(table.rowCount, table.columnCount) - 1;
            auto extra = [&](int row, int column) { return m < 1 ? 0.0 : CellNumber(table, row, column); };
            for (int i = 0; i < R; ++i) {
                for (int j = 0; j < C; ++j) limit->values.values[i][j] = CellNumber(table, i + 1, j + 1);
                limit->values.values[i][C] = extra(i + 1, m);
            }
            for (int j = 0; j < C; ++j) limit->values.values[R][j] = extra(m, j + 1);
            limit->values.values[R][C] = extra(m, m);
            return limit;
        }
    }
    return nullptr;
}

}  // namespace

bool LimitHolder::LoadSensorLimits(const std::string& path) {
    std::error_code missing;
    if (!std::filesystem::exists(path, missing)) {
        errorText_ = "Sensor test limit file '" + path + "' is not found";
        return false;
    }
    errorText_.clear();
    // Released when the load ends: a plain destruction replaces the detached
    // release thread, since nothing waits on the book afterwards.
    Biff::BiffBook book;
    if (!book.Load(path)) {
        errorText_ = book.ErrorText() == Biff::BiffBook::kNotAWorkbook
                         ? "'" + path + "' is not loaded successfully"
                         : "Sensor test limit file '" + path + "' " + book.ErrorText();
        return false;
    }
    for (int index = 0; index < book.SheetCount(); ++index) {
        const Biff::ShortText* name = book.SheetName(index);
        if (name == nullptr || name->IsWide()) continue;
        const Sheet* sheet = FindSheet(name->text8);
        std::shared_ptr<Biff::SheetTable> table = book.Sheet(index);
        if (sheet == nullptr || !table) continue;
        sensorLimits_[sheet->key] = ReadSheet(*sheet, *table);
    }
    book.Close();
    return true;
}

std::shared_ptr<SensorTestLimit> LimitHolder::FindSensorLimit(int id) const {
    const auto found = sensorLimits_.find(id);
    return found == sensorLimits_.end() ? nullptr : found->second;
}

}  // namespace Pellumo::ConfigFile
