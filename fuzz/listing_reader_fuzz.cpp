/*
 * Runs one input through the hex listing reader and again as a base image, and aborts if an image
 * converted from the listing fails to parse or read back.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rovindel/image/container/parse.h"
#include "rovindel/image/listing/hex_listing.h"
#include "rovindel/image/listing/img10.h"

namespace {

void Quiet(const std::string&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    rovindel::KivraHex listing(Quiet);
    listing.Load(std::vector<uint8_t>(input, input + size));
    listing.Parse();
    listing.GetWordCount();
    listing.ReportFreeRom();
    std::vector<uint8_t> field;
    // The last argument follows the input length and stays within 0 to 63: a 130-byte input passes
    // 2.
    for (int type = 0; type <= 27; ++type) listing.GetField(type, &field, static_cast<uint32_t>(size % 64));

    // Whatever converts must read back as a container image.
    rovindel::KivraImg10 image(Quiet);
    if (listing.ConvertToImage(&image) == 0) {
        const std::vector<uint8_t>& bytes = image.Bytes();
        if (rovindel::ParseContainerImage(bytes.data(), bytes.size()).error !=
            rovindel::ContainerParseError::kNone) {
            std::abort();
        }
        rovindel::KivraImg10 base(Quiet);
        // A fresh object takes the bytes, so reading them back cannot lean on state the conversion
        // left in image.
        base.Load(bytes);
        if (base.Read() != 0) std::abort();
        listing.ReplaceGuestCode(&base);
    }

    // The same bytes as a base image: its offsets come from the input.
    rovindel::KivraImg10 base(Quiet);
    base.Load(std::vector<uint8_t>(input, input + size));
    // The result is ignored because arbitrary bytes may be refused; ReplaceGuestCode then also
    // runs on a base whose read failed.
    base.Read();
    listing.ReplaceGuestCode(&base);
    return 0;
}
