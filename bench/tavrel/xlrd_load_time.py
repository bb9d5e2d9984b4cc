#!/usr/bin/env python3
"""Times xlrd opening a workbook and reading every cell's value, RUNS times.

  xlrd_load_time.py PATH RUNS    prints: median-seconds cells
"""
import statistics
import sys
import time

import xlrd


def load(path):
    book = xlrd.open_workbook(path)
    cells = 0
    for sheet in book.sheets():
        for row in range(sheet.nrows):
            for value in sheet.row_values(row):
                cells += value != ""
    return cells


def main(path, runs):
    times = []
    cells = 0
    for _ in range(runs):
        start = time.perf_counter()
        cells = load(path)
        times.append(time.perf_counter() - start)
    print("%.9f %d" % (statistics.median(times), cells))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
