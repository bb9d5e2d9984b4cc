// Loading a limit workbook of several sheets and 50,000 cells (written by xlwt),
// beside python3-xlrd loading the same file, and their ratio; and the memory a
// sheet with one far-off cell costs.
//
// The first load pays for touching fresh memory, which on a virtual machine can
// cost more than the parsing itself; the repeated loads keep the allocator's
// memory between runs (as a Python process keeps its arenas), so their median is
// the reader's own cost.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavrel/workbook/biff_book.h"

namespace {

constexpr int kRuns = 15;
constexpr int kSheets = 12;
constexpr int kCells = 50000;

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Opens the file and reads every cell of every sheet's used area, as the limit loader would.
long LoadAndRead(const std::string& path) {
    Biff::BiffBook book;
    if (!book.Load(path)) return -1;
    long cells = 0;
    for (int i = 0; i < book.SheetCount(); ++i) {
        auto sheet = book.Sheet(i);
        const int rows = sheet->rowCount, columns = sheet->columnCount;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column) cells += sheet->Cell(row, column)->kind != Biff::Undefined;
    }
    book.Close();
    return cells;
}

}  // namespace

int main() {
    char folder[] = "/tmp/workbook-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/limits.xls";
    const std::string python = WORKBOOK_PYTHON;
    const std::string make = python + " " + WORKBOOK_FIXTURE_SCRIPT + " limit " + path + " " + std::to_string(kSheets) +
                             " " + std::to_string(kCells);
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "could not write the workbook: %s\n", make.c_str());
        return 1;
    }

    // Far-off cell first, while the peak is still low.
    const long rssBefore = PeakRssKb();
    {
        std::vector<std::uint8_t> stream = {0x09, 0x08, 16, 0, 0, 6, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // BOF
                                            0x03, 0x02, 14, 0, 0xFF, 0xFF, 0xFF, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                            0x0A, 0, 0, 0};
        Biff::BiffBook book;
        book.LoadStream(Biff::Bytes(stream.data(), stream.size()));
        auto sheet = book.Sheet(0);
        std::printf("one cell at (65535, 255): %d x %d table, peak RSS grew by %ld KiB\n", sheet->rowCount,
                    sheet->columnCount, PeakRssKb() - rssBefore);
    }

    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    std::vector<double> times;
    long cells = 0;
    for (int run = 0; run <= kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        cells = LoadAndRead(path);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double first = times.front();
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    const double ours = times[times.size() / 2];
    std::printf("BiffBook: %d sheets, %ld cells, first load and read %.3f ms, median of %d more %.3f ms (peak RSS %ld KiB)\n",
                kSheets, cells, first * 1e3, kRuns, ours * 1e3, PeakRssKb());

    const std::string timeXlrd = python + " " + XLRD_TIME_SCRIPT + " " + path + " " + std::to_string(kRuns);
    FILE* pipe = popen(timeXlrd.c_str(), "r");
    double theirs = 0;
    long theirCells = 0;
    const bool read = pipe && std::fscanf(pipe, "%lf %ld", &theirs, &theirCells) == 2;
    if (pipe) pclose(pipe);
    if (read && ours > 0) {
        std::printf("xlrd:     %ld cells, median load and read %.3f ms\n", theirCells, theirs * 1e3);
        std::printf("ratio xlrd / BiffBook: %.1f (against the first load: %.1f)\n", theirs / ours, theirs / first);
    } else {
        std::printf("xlrd: not measured (%s)\n", timeXlrd.c_str());
    }
    std::remove(path.c_str());
    rmdir(folder);
    return 0;
}
