"""Writes sensor-limit workbooks whose limits stand in the forms spreadsheet users
save them in (xlwt, BIFF8), with FORMULA records that keep their calculated
result as a spreadsheet program saves them (xlwt alone keeps none).

  make_limit_forms.py limits FORM PATH   the bench sensor's limits as FORM:
      number            plain numbers
      formula           formulas with their numeric results kept
      text              text with units, 8-bit ("1.5 pF") and 16-bit ("2.5 пФ")
      formula-unkept    formulas without a kept result (what xlwt writes)
  make_limit_forms.py kinds PATH         row 1 of "TRxToTRxShort" holds one cell
      of each kind, in the columns listed in KINDS below
"""
import struct
import sys

import xlwt
from xlwt.Cell import FormulaCell

# The bench sensor: 30 transmitter rows by 18 receiver columns, about 2 pF a cell;
# its high-resistance report reads 0.5 on each of its three values.
ROWS, COLUMNS = 30, 18
RAW_LOWER, RAW_UPPER = 1.5, 2.5
RESISTANCE_LOWER, RESISTANCE_UPPER = 0, 1


def record(code, data):
    return struct.pack("<HH", code, len(data)) + data


def string_record(text):
    try:
        return record(0x0207, struct.pack("<HB", len(text), 0) + text.encode("latin-1"))
    except UnicodeEncodeError:
        return record(0x0207, struct.pack("<HB", len(text), 1) + text.encode("utf-16-le"))


class KeptFormulaCell(FormulaCell):
    """A FORMULA record with the 8 result bytes given, and the STRING record
    that follows a text result."""
    __slots__ = ["result", "text"]

    def __init__(self, rowx, colx, xf_idx, frmla, result, text=None):
        FormulaCell.__init__(self, rowx, colx, xf_idx, frmla)
        self.result = result
        self.text = text

    def get_biff_data(self):
        data = struct.pack("<3H", self.rowx, self.colx, self.xf_idx) + self.result + struct.pack("<HL", 0, 0)
        out = record(0x0006, data + self.frmla.rpn())
        if self.text is not None:
            out += string_record(self.text)
        return out


def number_result(value):
    return struct.pack("<d", value)


def marker_result(kind, value=0):
    # Not a number: 0xFFFF in the last two bytes, the kind in the first
    # (0 text, 1 boolean, 2 error, 3 empty), a boolean's or error's value in the third.
    return struct.pack("<BBBBHH", kind, 0, value, 0, 0, 0xFFFF)


class Book:
    def __init__(self):
        self.book = xlwt.Workbook()
        self.xf = self.book.add_style(xlwt.Style.default_style)

    def sheet(self, name):
        return self.book.add_sheet(name, cell_overwrite_ok=True)

    def formula(self, sheet, row, col, text, result, string=None):
        # Written first as xlwt writes it (bounds and references), then replaced.
        f = xlwt.Formula(text)
        sheet.write(row, col, f)
        sheet.row(row).insert_cell(col, KeptFormulaCell(row, col, self.xf, f, result, string))


# Each form writes a value v of a limit cell its own way.
FORMULAS = {0: "1-1", 1: "3-2", 1.5: "3/2", 2.5: "5/2"}


def write_limit(book, sheet, row, col, value, form):
    if form == "number":
        sheet.write(row, col, value)
    elif form == "formula":
        book.formula(sheet, row, col, FORMULAS[value], number_result(value))
    elif form == "formula-unkept":
        sheet.write(row, col, xlwt.Formula(FORMULAS[value]))
    elif form == "text":
        # Half the rows 8-bit text, half 16-bit (a unit in Cyrillic letters).
        unit = " pF" if row % 2 else " \u043f\u0424"
        sheet.write(row, col, ("%g" % value) + unit)
    else:
        raise SystemExit("unknown form " + form)


def limits(form, path):
    book = Book()
    raw = book.sheet("FullRawCapacitance")
    raw.write(0, 0, "Full raw capacitance (pF): lower, upper per cell")
    for i in range(ROWS):
        for j in range(COLUMNS):
            write_limit(book, raw, i + 1, 2 * j + 1, RAW_LOWER, form)
            write_limit(book, raw, i + 1, 2 * j + 2, RAW_UPPER, form)
    resistance = book.sheet("HighResistance")
    resistance.write(0, 0, "High resistance: lower, upper per value")
    for j in range(3):
        write_limit(book, resistance, 1, 2 * j + 1, RESISTANCE_LOWER, form)
        write_limit(book, resistance, 1, 2 * j + 2, RESISTANCE_UPPER, form)
    book.book.save(path)


def kinds(path):
    book = Book()
    sheet = book.sheet("TRxToTRxShort")
    sheet.write(0, 0, "one cell of each kind")
    row = 1
    sheet.write(row, 1, 3.141592653589793)       # NUMBER
    sheet.write(row, 2, 7)                       # RK, alone
    sheet.write(row, 4, 12)                      # MULRK, with the next
    sheet.write(row, 5, 0.5)
    sheet.write(row, 7, "-0.5 pF")               # 8-bit text with a unit
    sheet.write(row, 8, "none")                  # 8-bit text without a number
    sheet.write(row, 9, "   ")                   # blanks only
    sheet.write(row, 10, "2.5 \u043f\u0424")     # 16-bit text with a unit
    sheet.write(row, 11, "\u043f\u0424")         # 16-bit text without a number
    book.formula(sheet, row, 12, "5/4", number_result(1.25))
    book.formula(sheet, row, 13, "A1", marker_result(0), "1.5")      # a text result
    book.formula(sheet, row, 14, "1>0", marker_result(1, 1))         # a boolean result
    book.formula(sheet, row, 15, "1/0", marker_result(2, 0x07))      # an error result (#DIV/0!)
    book.formula(sheet, row, 16, "A1", marker_result(3))             # an empty result
    sheet.write(row, 17, xlwt.Formula("2+2"))                        # as xlwt writes it: nothing kept
    sheet.write(row, 18, True)                   # BOOLERR boolean
    sheet.write(row, 19, False)
    sheet.row(row).set_cell_error(20, 0x2A)      # BOOLERR error (#N/A)
    sheet.write(row, 21, "", xlwt.easyxf("font: bold on"))  # BLANK
    book.formula(sheet, row, 22, "1/0", number_result(float("inf")))  # a result that is no finite number
    sheet.write(row, 24, -3)                     # after a cell never written (23)
    book.book.save(path)


def main(argv):
    if len(argv) == 4 and argv[1] == "limits":
        limits(argv[2], argv[3])
        return 0
    if len(argv) == 3 and argv[1] == "kinds":
        kinds(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
