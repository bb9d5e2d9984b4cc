// Loading and checking a 256 KiB flat image: from a file through the image
// object (read, checksum, reader, descriptors) and from memory through the
// reader alone (mostly the checksum). Rates are in bytes of image per second.
// A failed load or check stops its benchmark and makes the program exit 1.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "rovindel/image/encrypted_file.h"
#include "rovindel/image/reader.h"
#include "tests/rovindel/image/flat_image_writer.h"

namespace {

bool g_failed = false;

void Fail(benchmark::State& state, const char* what) {
    state.SkipWithError(what);
    g_failed = true;
}

std::vector<uint8_t> Image256KiB(int pages) {
    imagetest::FlatImage image;
    image.version = 6;
    for (int page = 0; page < pages; ++page) image.pages[page] = imagetest::PagePattern(page);
    const size_t fixed = 256 + image.config.size() + 256 + 256 * static_cast<size_t>(pages);
    image.firmware.assign(256 * 1024 - fixed, 0);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 13);
    return image.Write();
}

void BM_LoadFlatImageFile(benchmark::State& state) {
    const auto bytes = Image256KiB(4);
    char path[] = "/tmp/orvane-image-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        Fail(state, "no temporary file");
        return;
    }
    close(fd);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    rovindel::ErrorContext errors;
    rovindel::COrvaneEncryptedImageFile file;
    file.SetErrorContext(&errors);
    file.SetFileName(path);
    for (auto _ : state) {
        if (file.LoadImage() != 0) {
            Fail(state, "load failed");
            break;
        }
        benchmark::DoNotOptimize(file.GetArea(0).data);
    }
    unlink(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadFlatImageFile);

void BM_CheckFlatImageInMemory(benchmark::State& state) {
    const auto bytes = Image256KiB(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size());
        if (!reader || !reader->IsValid()) {
            Fail(state, "no valid reader");
            break;
        }
        benchmark::DoNotOptimize(reader.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
// 4 pages, and 255 pages whose register list holds 65,280 entries.
BENCHMARK(BM_CheckFlatImageInMemory)->Arg(4)->Arg(255);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_failed ? 1 : 0;
}
