"""Writes the sensor-limit workbook the limit tests read (xlwt, BIFF8).

Usage: make_limit_workbook.py OUTPUT.xls
"""
import sys

import xlwt


def main(path):
    book = xlwt.Workbook()
    # Pairs: lower limit in column 2j+1, upper in 2j+2 of row i+1.
    raw = book.add_sheet("FullRawCapacitance")
    raw.write(0, 0, "label")
    raw.write(1, 1, 10)
    raw.write(1, 2, 20.5)
    raw.write(36, 127, 99)
    raw.write(36, 128, 199)
    # Row 1, three pairs.
    resistance = book.add_sheet("HighResistance")
    for column, value in enumerate([-1, 1, -2.5, 2.5, "-3", "3"], start=1):
        resistance.write(1, column, value)
    opens = book.add_sheet("GpioOpens")
    for column in (1, 2, 5, 6, 7, 8):
        opens.write(1, column, column * 10)
    opens.write(1, 3, "2.5")
    opens.write(1, 4, "text")
    shorts_first = book.add_sheet("Dup1")
    shorts_first.write(1, 1, 1)
    shorts_last = book.add_sheet("Dup2")
    shorts_last.write(1, 1, 2)
    guard = book.add_sheet("GuardPinShort")
    guard.write(1, 13, 13)
    guard.write(1, 14, 14)
    trx = book.add_sheet("TRxToTRxShort")
    trx.write(1, 100, 1)
    speed = book.add_sheet("SensorSpeed")
    speed.write(36, 64, 6.25)
    # 38 x 38 used cells: the extra row and column stand at row and column 37.
    extended = book.add_sheet("ExtendedHighResistance")
    extended.write(1, 1, 0.5)
    extended.write(1, 37, 101)
    extended.write(37, 1, 201)
    for i in range(2, 37):
        extended.write(i, 37, 100 + i)
        extended.write(37, i, 200 + i)
    extended.write(37, 37, 7)
    book.add_sheet("ExtendedHighResistance_RefImage")
    other = book.add_sheet("Other")
    other.write(1, 1, 5)
    lower = book.add_sheet("Lower")
    lower.write(1, 1, 77)
    # Names xlwt would refuse when adding: a repeated name and one that
    # differs from a known name only in letter case.
    shorts_first.name = "GpioShorts"
    shorts_last.name = "GpioShorts"
    lower.name = "fullrawcapacitance"
    book.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
