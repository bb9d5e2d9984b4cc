#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_reading.h"
#include "rovindel/image/checksum.h"
#include "rovindel/image/container/reader.h"

namespace {

void Quiet(const std::string&) {}

// A valid reader's image, written anew, must read back as the same image:
// writing it once more gives the very same bytes.
void CheckRewrite(rovindel::OrvaneImageFileContainer& reader, const uint8_t* input, size_t size) {
    // Queue a replacement chosen by the input, as an editing caller would.
    if (size >= 2) {
        const int type = input[size - 1] % 18;
        reader.ReplaceContent(type, input, static_cast<uint32_t>(size % 97));
    }
    auto written = reader.Serialize();
    if (!written) return;
    const std::vector<uint8_t> first = std::move(*written);
    rovindel::OrvaneImageFileContainer again(first.data(), first.size());
    again.SetTextSink(Quiet);
    if (!again.IsValid()) std::abort();
    fuzzimage::ReadEverything(again);
    auto second = again.Serialize();
    if (!second || *second != first) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    // An exact-size copy: one byte past it is outside the allocation.
    std::vector<uint8_t> bytes(input, input + size);
    if (auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size())) fuzzimage::ReadEverything(*reader);

    // Past the version and checksum gates, so the container parsing itself is fuzzed.
    if (bytes.size() >= 16) {
        bytes[7] = 0x10;
        const uint32_t checksum = rovindel::ImageChecksum(bytes.data(), bytes.size());
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(checksum >> (8 * i));
    }
    rovindel::OrvaneImageFileContainer reader(bytes.data(), bytes.size());
    reader.SetTextSink(Quiet);
    fuzzimage::ReadEverything(reader);
    if (reader.IsValid()) CheckRewrite(reader, input, size);
    return 0;
}
