#!/usr/bin/env python3
"""Writes BIFF8 workbooks with xlwt and, beside each, the cells it wrote.

  make_fixtures.py fixtures OUTDIR        the test workbooks and OUTDIR/<name>.expected
  make_fixtures.py limit PATH SHEETS CELLS a limit-style workbook for the benchmark
  make_fixtures.py corpus OUTDIR          small "Workbook" streams for the fuzz corpus

An .expected file has one tab-separated line per fact, sheet by sheet:
  sheet   INDEX WIDE NAME-UTF8-HEX
  dims    INDEX ROWS COLUMNS
  cell    INDEX ROW COLUMN KIND VALUE     (kinds: 0 undefined, 1 integer,
                                           2 double as float.hex, 3/4 text as
                                           UTF-8 hex, 5 formula as its token bytes)
  merge   INDEX ROW COLUMN ROWS COLUMNS
  formula INDEX ROW COLUMN RESULT-HEX
"""

import struct
import sys

import xlrd
import xlrd.compdoc
import xlwt


def kind_of_number(value):
    # Integral values that fit 30 signed bits are written as integer RK numbers.
    if float(value) == int(value) and -0x20000000 <= value < 0x20000000:
        return 1, str(int(value))
    return 2, float(value).hex()


def text_kind(text):
    return 3 if all(ord(c) < 256 for c in text) else 4


class Sheet:
    def __init__(self, book, name, index):
        self.ws = book.add_sheet(name)
        self.name = name
        self.index = index
        self.facts = []
        self.max_row = -1
        self.max_col = -1

    def _used(self, row, col):
        self.max_row = max(self.max_row, row)
        self.max_col = max(self.max_col, col)

    def number(self, row, col, value):
        self.ws.write(row, col, value)
        kind, text = kind_of_number(value)
        self.facts.append(("cell", row, col, kind, text))
        self._used(row, col)

    def boolean(self, row, col, value):
        self.ws.write(row, col, value)
        self.facts.append(("cell", row, col, 1, "1" if value else "0"))
        self._used(row, col)

    def error(self, row, col, code):
        self.ws.row(row).insert_cell(col, xlwt.Cell.ErrorCell(row, col, 0x0F, code))
        self.facts.append(("cell", row, col, 0, "-"))
        self._used(row, col)  # a BOOLERR counts in the used area even as an error

    def text(self, row, col, value, style=None):
        if style is None:
            self.ws.write(row, col, value)
        else:
            self.ws.write(row, col, value, style)
        self.facts.append(("cell", row, col, text_kind(value), value.encode("utf-8").hex()))
        self._used(row, col)

    def rich(self, row, col, pieces):
        self.ws.write(row, col, pieces)
        value = "".join(p if isinstance(p, str) else p[0] for p in pieces)
        self.facts.append(("cell", row, col, text_kind(value), value.encode("utf-8").hex()))
        self._used(row, col)

    def blank(self, row, col, style):
        self.ws.write(row, col, "", style)
        self.facts.append(("cell", row, col, 0, "-"))

    def formula(self, row, col, text):
        f = xlwt.Formula(text)
        self.ws.write(row, col, f)
        self.facts.append(("cell", row, col, 5, f.rpn().hex()))
        # xlwt leaves the result for the reader to calculate: "empty string" marker.
        self.facts.append(("formula", row, col, "030000000000ffff"))
        self._used(row, col)

    def merge(self, r1, r2, c1, c2, label, style):
        self.ws.write_merge(r1, r2, c1, c2, label, style)
        self.facts.append(("cell", r1, c1, text_kind(label), label.encode("utf-8").hex()))
        self.facts.append(("merge", r1, c1, r2 - r1 + 1, c2 - c1 + 1))
        self._used(r1, c1)

    def lines(self):
        wide = 0 if all(ord(c) < 256 for c in self.name) else 1
        out = ["sheet\t%d\t%d\t%s" % (self.index, wide, self.name.encode("utf-8").hex())]
        rows = self.max_row + 1 if self.max_row >= 0 else 1
        cols = self.max_col + 1 if self.max_col >= 0 else 1
        out.append("dims\t%d\t%d\t%d" % (self.index, rows, cols))
        for fact in self.facts:
            out.append("\t".join([fact[0], str(self.index)] + [str(x) for x in fact[1:]]))
        return out


def check_with_xlrd(path, sheets):
    """Reads the file back with xlrd, a reader independent of ours: the facts
    listed must be what the file holds."""
    book = xlrd.open_workbook(path, formatting_info=True)
    for sheet in sheets:
        read = book.sheet_by_index(sheet.index)
        assert read.name == sheet.name, (read.name, sheet.name)
        for fact in sheet.facts:
            if fact[0] != "cell" or fact[3] in (0, 5):
                continue  # xlrd skips blanks; it gives no formula tokens
            _, row, col, kind, text = fact
            value = read.cell_value(row, col)
            if kind == 1:
                assert value == int(text), (sheet.name, row, col, value)
            elif kind == 2:
                assert value == float.fromhex(text), (sheet.name, row, col, value)
            elif kind in (3, 4):
                assert value == bytes.fromhex(text).decode("utf-8"), (sheet.name, row, col)
        merged = {(r1, c1): (r2 - r1, c2 - c1) for r1, r2, c1, c2 in read.merged_cells}
        for fact in sheet.facts:
            if fact[0] == "merge":
                assert merged.get((fact[1], fact[2])) == (fact[3], fact[4]), (sheet.name, fact)


def save(book, sheets, path):
    book.save(path)
    check_with_xlrd(path, sheets)
    with open(path + ".expected", "w") as out:
        for sheet in sheets:
            out.write("\n".join(sheet.lines()) + "\n")


def cells_workbook(path):
    book = xlwt.Workbook()
    sheets = []

    numbers = Sheet(book, "Numbers", 0)
    sheets.append(numbers)
    # Row 1: consecutive integers, written as one MULRK.
    for col, value in enumerate([0, 1, -1, 42, 0x1FFFFFFF, -0x20000000], start=1):
        numbers.number(1, col, value)
    # Row 2: hundredths (RK times 100) and values only a NUMBER record holds.
    for col, value in enumerate([1.01, 0.5, -2.25, 3e10, 1e-7, 3.141592653589793, 0x20000000, -7.5e300], start=0):
        numbers.number(2, col, value)
    # Lone RK cells with gaps between them, booleans and an error.
    numbers.number(4, 0, 7)
    numbers.number(4, 2, 12.34)
    numbers.boolean(5, 0, True)
    numbers.boolean(5, 1, False)
    numbers.error(5, 3, "#DIV/0!")
    # A styled blank beyond every value does not widen the used area.
    bold = xlwt.easyxf("font: bold on")
    numbers.blank(9, 9, bold)

    texts = Sheet(book, "Texts", 1)
    sheets.append(texts)
    texts.text(0, 0, "hello")
    texts.text(0, 1, "Gr\u00fc\u00dfe \u00e9t\u00e9")        # Latin-1: 8-bit
    texts.text(0, 2, "\u03a9mega \u0394")                  # Greek: 16-bit
    texts.text(0, 3, "\u65e5\u672c\u8a9e")                  # 16-bit
    texts.text(0, 4, "hello")                               # shared with (0, 0)
    texts.rich(0, 5, ["plain ", ("bold", xlwt.easyxf("font: bold on").font), " tail"])
    # Enough strings that later ones start deep in the table, then long ones that
    # cross CONTINUE records in both widths.
    for i in range(400):
        texts.text(1 + i // 20, i % 20, "filler string number %04d" % i)
    long8 = "".join(chr(ord("a") + i % 26) for i in range(9000))
    long16 = "".join(chr(0x0410 + i % 32) for i in range(6000))
    texts.text(30, 0, long8)
    texts.text(30, 1, long16)
    texts.rich(30, 2, [("x" * 8000, xlwt.easyxf("font: italic on").font), "\u0416" * 3000])
    texts.text(31, 0, "after the long ones")

    formulas = Sheet(book, "Formulas", 2)
    sheets.append(formulas)
    formulas.number(0, 0, 2)
    formulas.number(0, 1, 3.5)
    formulas.formula(0, 2, "A1+B1")
    formulas.formula(1, 0, 'CONCATENATE("ab";"cd")')
    formulas.formula(1, 1, "SUM(A1:B1)*2")

    merged = Sheet(book, "Merged", 3)
    sheets.append(merged)
    centre = xlwt.easyxf("align: horiz center")
    merged.merge(1, 2, 1, 3, "merged block", centre)
    merged.merge(4, 4, 0, 1, "wide", centre)
    merged.number(6, 0, 1)

    wide_name = Sheet(book, "\u041b\u0438\u043c\u0438\u0442\u044b", 4)
    sheets.append(wide_name)
    wide_name.number(0, 0, 5)

    save(book, sheets, path)


def limit_workbook(path, sheet_count, cell_count):
    book = xlwt.Workbook()
    names = ["FullRawCapacitance", "HighResistance", "ExtendedHighResistance", "ExtendedHighResistance_RefImage",
             "SensorSpeed", "AdcRange", "TRxOpen", "TRxGround", "TRxToTRxShort", "GpioOpens", "GpioShorts",
             "GuardPinShort"]
    per_sheet = max(1, cell_count // sheet_count)
    columns = 129
    for s in range(sheet_count):
        name = names[s] if s < len(names) else "Extra%02d" % s
        ws = book.add_sheet(name)
        ws.write(0, 0, name)
        for i in range(per_sheet - 1):
            row, col = 1 + i // (columns - 1), 1 + i % (columns - 1)
            ws.write(row, col, (i * 37) % 5000 if i % 3 else (i % 1000) / 8.0 + 0.001)
    book.save(path)


def workbook_stream(book):
    """The "Workbook" stream of an xlwt workbook, without its compound file."""
    import io
    out = io.BytesIO()
    book.save(out)
    return bytes(xlrd.compdoc.CompDoc(out.getvalue()).get_named_stream("Workbook"))


def record(code, data):
    return struct.pack("<HH", code, len(data)) + data


def bof(kind):
    return record(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0, 0, 0, 0))


EOF_RECORD = record(0x000A, b"")


def corpus(outdir):
    small = xlwt.Workbook()
    ws = small.add_sheet("FullRawCapacitance")
    for col, value in enumerate([1, 2, 3, 4.5, 1e20, True]):
        ws.write(1, col, value)
    ws.write(2, 0, "text")
    ws.write(2, 1, "\u03a9")
    ws.write_merge(3, 4, 0, 2, "merged")
    ws.write(5, 0, xlwt.Formula("A2+B2"))
    small.add_sheet("GpioOpens").write(1, 1, 7)
    streams = {"xlwt_small": workbook_stream(small)}

    # Shared strings split over CONTINUE records in both widths, and one whose
    # characters start right at a boundary.
    sst = struct.pack("<II", 3, 3) + struct.pack("<HB", 6, 0) + b"abc"
    cont1 = b"\x01" + "d\u00e9f".encode("utf-16-le") + struct.pack("<HB", 3, 0)
    cont2 = b"\x00xyz" + struct.pack("<HB", 2, 1) + "\u03a9\u0394".encode("utf-16-le")
    globals_ = (bof(5) + record(0x0085, struct.pack("<IBBBB", 0, 0, 0, 5, 0) + b"Sheet") + record(0x00FC, sst)
                + record(0x003C, cont1) + record(0x003C, cont2) + EOF_RECORD)
    cells = b"".join(record(0x00FD, struct.pack("<HHHI", 0, c, 15, c)) for c in range(3))
    formula = (record(0x0006, struct.pack("<HHH", 1, 0, 15) + struct.pack("<Q", 0xFFFF000000000000)
                      + struct.pack("<HI", 8, 0) + b"\x03\x00\x01\x00\x00")
               + record(0x04BC, struct.pack("<HHBBBBH", 1, 2, 0, 0, 0, 2, 1) + b"\x1e")
               + record(0x0207, struct.pack("<HB", 2, 0) + b"ok"))
    mulrk = record(0x00BD, struct.pack("<HH", 2, 1) + struct.pack("<Hi", 15, 6) + struct.pack("<Hi", 15, 0x3FF00001)
                   + struct.pack("<H", 2))
    sheet = bof(0x10) + cells + formula + mulrk + record(0x00E5, struct.pack("<HHHHH", 1, 0, 1, 0, 1)) + EOF_RECORD
    streams["hand_strings_formula"] = globals_ + sheet
    # A chart sheet first: no sheets are read.
    streams["hand_chart_first"] = globals_ + bof(0x20) + EOF_RECORD + sheet
    for name, data in streams.items():
        with open("%s/%s" % (outdir, name), "wb") as out:
            out.write(data)


def oversized(path):
    """A sound one-sheet workbook whose "Workbook" stream is padded past 8 MiB."""
    book = xlwt.Workbook()
    book.add_sheet("Big").write(0, 0, 1)
    stream = workbook_stream(book)
    xlwt.CompoundDoc.XlsDoc().save(path, stream + b"\x00" * (8 * 1024 * 1024 + 4096 - len(stream)))


def main(argv):
    if len(argv) == 3 and argv[1] == "corpus":
        corpus(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "fixtures":
        cells_workbook(argv[2] + "/cells.xls")
        oversized(argv[2] + "/oversized.xls")
        return 0
    if len(argv) == 5 and argv[1] == "limit":
        limit_workbook(argv[2], int(argv[3]), int(argv[4]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
