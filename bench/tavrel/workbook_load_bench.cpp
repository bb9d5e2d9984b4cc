// Loading a limit workbook of several sheets and 50,000 cells (written by xlwt),
// beside python3-xlrd loading the same file, and their ratio; and the memory a
// sheet with one far-off cell costs.
//
// The headline is what Tavrel pays: the first load in a fresh process, with the
// allocator as it comes (the median of several such processes). Repeated loads
// in one process follow as a second figure. Exits non-zero when a load fails or
// the reader and xlrd disagree on the cells.

#include <limits.h>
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

// Runs this program with --first on `path` and reads the time and cells it prints.
bool FirstLoadInFreshProcess(const std::string& path, double& seconds, long& cells) {
    char self[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    const std::string command = "'" + std::string(self, static_cast<std::size_t>(length)) + "' --first '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    const bool read = std::fscanf(pipe, "%lf %ld", &seconds, &cells) == 2;
    return pclose(pipe) == 0 && read && cells >= 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--first") {
        const auto start = std::chrono::steady_clock::now();
        const long cells = LoadAndRead(argv[2]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.9f %ld\n", seconds, cells);
        return cells < 0 ? 1 : 0;
    }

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
        if (!sheet) {
            std::fprintf(stderr, "the one-cell workbook gave no sheet\n");
            return 1;
        }
        std::printf("one cell at (65535, 255): %d x %d table, peak RSS grew by %ld KiB\n", sheet->rowCount,
                    sheet->columnCount, PeakRssKb() - rssBefore);
    }

    std::vector<double> firsts;
    long cells = 0;
    for (int run = 0; run < kRuns; ++run) {
        double seconds = 0;
        if (!FirstLoadInFreshProcess(path, seconds, cells)) {
            std::fprintf(stderr, "the first load in a fresh process failed\n");
            return 1;
        }
        firsts.push_back(seconds);
    }
    const double first = Median(firsts);
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        if (LoadAndRead(path) != cells) {
            std::fprintf(stderr, "a repeated load read other cells\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double repeated = Median(times);
    std::printf("BiffBook: %d sheets, %ld cells, first load and read (fresh process, median of %d) %.3f ms\n", kSheets,
                cells, kRuns, first * 1e3);
    std::printf("          repeated loads in one process: median of %d %.3f ms (peak RSS %ld KiB)\n", kRuns,
                repeated * 1e3, PeakRssKb());

    const std::string timeXlrd = python + " " + XLRD_TIME_SCRIPT + " " + path + " " + std::to_string(kRuns);
    FILE* pipe = popen(timeXlrd.c_str(), "r");
    double theirs = 0;
    long theirCells = 0;
    const bool read = pipe && std::fscanf(pipe, "%lf %ld", &theirs, &theirCells) == 2;
    const bool ran = pipe && pclose(pipe) == 0;
    int status = 0;
    if (read && ran && first > 0 && theirCells == cells) {
        std::printf("xlrd:     %ld cells, median load and read %.3f ms\n", theirCells, theirs * 1e3);
        std::printf("ratio xlrd / BiffBook first load: %.1f (against repeated loads: %.1f)\n", theirs / first,
                    theirs / repeated);
    } else {
        std::printf("xlrd: not measured or other cells (%s)\n", timeXlrd.c_str());
        status = 1;
    }
    std::remove(path.c_str());
    rmdir(folder);
    return status;
}
