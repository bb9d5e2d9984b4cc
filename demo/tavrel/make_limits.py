"""Writes the demo's sensor-limit workbook, limits.xls (xlwt, Debian's python3-xlwt).

Run once when the limits change: /usr/bin/python3 make_limits.py limits.xls
The bench's sensor has 30 transmitter rows and 18 receiver columns, each cell
reading about 2 pF; its high-resistance report reads 0.5 on each of its three values.
"""
import sys

import xlwt

ROWS, COLUMNS = 30, 18


def main(path):
    book = xlwt.Workbook()
    # Row i + 1 holds a (lower, upper) pair per cell: lower in column 2j + 1, upper in 2j + 2.
    raw = book.add_sheet("FullRawCapacitance")
    raw.write(0, 0, "Full raw capacitance (pF): lower, upper per cell")
    for i in range(ROWS):
        for j in range(COLUMNS):
            raw.write(i + 1, 2 * j + 1, 1.5)
            raw.write(i + 1, 2 * j + 2, 2.5)
    # Row 1: three (lower, upper) pairs.
    resistance = book.add_sheet("HighResistance")
    resistance.write(0, 0, "High resistance: lower, upper per value")
    for j in range(3):
        resistance.write(1, 2 * j + 1, 0)
        resistance.write(1, 2 * j + 2, 1)
    book.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
