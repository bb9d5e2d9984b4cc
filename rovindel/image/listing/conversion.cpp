// A parsed listing assembled into a container image.
#include "rovindel/image/listing/conversion.h"

#include <algorithm>

#include "rovindel/image/listing/hex_listing.h"
#include "rovindel/image/listing/img10.h"
#include "rovindel/image/listing/say.h"

namespace rovindel {

namespace {

// The fields, in the order they are placed, with the type each one is
// assembled as.
struct Step {
    int field;
    int type;
};

}  // namespace

int KivraHex::ConvertToImage(KivraImg10* image) {
    if (!HasBytes()) {
        Say(sink_, "error, Hex does not exist\n");
        return -1;
    }
    if (symbols_.Empty()) {
        Say(sink_, "error, Hex not contains symbols\n");
        return -1;
    }
    image->Clear();
    uint32_t topLevel = 0;
    // The caller's field buffer of the original tool: as large as the listing,
    // grown by larger fields. Only field 19 looks at it (its capacity).
    uint64_t workSize = bytes_.size();
    std::vector<uint8_t> field;
    auto take = [&](int type, uint32_t capacity = 0) {
        const int result = GetField(type, &field, capacity);
        workSize = std::max<uint64_t>(workSize, field.size());
        return result;
    };
    auto add = [&](int type) {
        return image->assembleImage(type, field.data(), static_cast<uint32_t>(field.size()));
    };

    std::vector<uint8_t> version;
    GetField(0, &version);
    const bool hasVersion = !version.empty();
    // Without a bootloader version the image takes the ids of older
    // bootloaders, the only UI areas the image object hands out.
    const uint8_t major = hasVersion ? version[0] : 0;
    image->SetBootloaderMajorVersion(major);

    for (Step step : {Step{24, 21}, Step{22, 22}}) {
        if (take(step.field) != 0) return -1;
        if (!field.empty() && add(step.type) == 0) ++topLevel;
    }
    // The firmware and configuration containers follow their size fields,
    // even when the area itself is empty.
    for (Step step : {Step{3, 16}, Step{2, 15}}) {
        std::vector<uint8_t> size;
        GetField(step.field, &size);
        if (size.empty()) continue;
        if (take(step.type) != 0) return -1;
        if (add(step.type) == 0) ++topLevel;
    }
    if (hasVersion && major != 0) {
        uint32_t subContainers = 0;
        for (int type : {10, 11, 14}) {
            if (take(type) != 0) return -1;
            if (!field.empty() && add(type) == 0) ++subContainers;
        }
        if (image->assembleImage(0, version.data(), subContainers) == 0) ++topLevel;
    }
    for (Step step : {Step{12, 12}, Step{13, 13}, Step{25, 25}, Step{19, 19}, Step{23, 23}, Step{26, 26}}) {
        const uint32_t capacity =
            step.field == 19 ? static_cast<uint32_t>(std::min<uint64_t>(workSize, UINT32_MAX)) : 0;
        const int result = take(step.field, capacity);
        if (result == -1) return -1;
        if (!field.empty() && add(step.type) == 0) ++topLevel;
    }
    if (take(18) != 0) return -1;
    if (!pages_.empty()) {
        for (const PageObject& page : pages_) {
            field = PageContentBytes(page);
            add(18);
        }
        field.assign(4 * pages_.size(), 0);
        if (add(17) == 0) ++topLevel;
    }

    if (static_cast<uint8_t>(topLevel) == 0) {
        Say(sink_, "Hex file does not contain enough symbol.\n");
        return -1;
    }
    image->CreateTopLevel(static_cast<uint8_t>(topLevel));
    if (image->BuildImage() == 0) return -1;
    ReportFreeRom();
    return 0;
}

int KivraHex::ReplaceGuestCode(KivraImg10* base) {
    return base->ReplaceGuestCode(
        [this](uint32_t capacity, std::vector<uint8_t>* field) { return GetField(19, field, capacity); });
}

std::vector<uint8_t> ConvertListingToImage(const std::string& path) {
    KivraHex listing;
    if (listing.Open(path) != 0) return {};
    if (listing.Read() != 0) return {};
    listing.Parse();
    listing.Close();
    KivraImg10 image;
    if (listing.ConvertToImage(&image) != 0) return {};
    return image.Bytes();
}

}  // namespace rovindel
