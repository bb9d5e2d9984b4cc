// Reading a container image file and replacing its guest code.
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>

#include "platform/files/input_file.h"
#include "rovindel/engine/routines.h"
#include "rovindel/image/checksum.h"
#include "rovindel/image/download_settings.h"
#include "rovindel/image/listing/img10.h"
#include "rovindel/image/listing/say.h"

namespace rovindel {

namespace {

// Comparing with `size - offset` avoids a sum that could wrap, and the first test keeps that
// difference from going below zero. With size 100, offset 90 and length 20 fail because 20 > 10.
// Offset 100 with length 0 fits.
bool Fits(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

int KivraImg10::Open(const std::string& path) {
    // Only read: the edited image goes to a new file.
    // Only a regular file no larger than an image may be, checked before it is read.
    std::string reason;
    const std::optional<std::string> text = platform::ReadInputFile(path, LocalImageCap(), reason);
    // A failed open returns before anything is changed, so an image loaded earlier stays in place.
    if (!text) return -1;
    path_ = path;
    Load(std::vector<uint8_t>(text->begin(), text->end()));
    return 0;
}

// Drops any image under construction along with the old file. Nothing is checked here; that is
// left to Read.
void KivraImg10::Load(std::vector<uint8_t> bytes) {
    Clear();
    bytes_ = std::move(bytes);
    opened_ = true;
    guestFound_ = false;
    guestDescriptorAt_ = guestContentAt_ = guestLength_ = topLevelCount_ = 0;
}

int KivraImg10::Read() {
    if (!opened_) return 2;
    // The size test comes first, since the checksum and the version byte below need a whole
    // header. A file that is too short therefore reports the checksum result, 4.
    if (bytes_.size() < kContainerHeaderSize || !ImageChecksumMatches(bytes_.data(), bytes_.size())) return 4;
    if (bytes_[7] != kContainerImageVersion) {
        Say(sink_, "Unsupported image file format V%d\n", bytes_[7]);
        return 5;
    }
    return 0;
}

// Results are reset first, so each early return leaves HasGuestCode false.
void KivraImg10::FindGuestCode() {
    guestFound_ = false;
    guestDescriptorAt_ = guestContentAt_ = guestLength_ = topLevelCount_ = 0;
    const size_t size = bytes_.size();
    if (size < kContainerHeaderSize) return;
    const uint32_t topAt = ReadU32(bytes_.data() + kContainerTopOffsetField);
    if (!Fits(topAt, kContainerDescriptorSize, size)) return;
    const uint32_t topLength = ReadU32(bytes_.data() + topAt + 24);
    const uint32_t topContentAt = ReadU32(bytes_.data() + topAt + 28);
    if (!Fits(topContentAt, topLength, size)) return;
    // Only the low byte of the slot count is kept here; the scan below uses the full count.
    topLevelCount_ = (topLength / 4) & 0xFF;
    for (uint32_t slot = 0; slot < topLength / 4; ++slot) {
        const uint32_t at = ReadU32(bytes_.data() + topContentAt + 4 * slot);
        if (at == 0) break;
        // One slot pointing outside the file is passed over and the scan goes on, unlike a zero
        // slot, which ends it.
        if (!Fits(at, kContainerDescriptorSize, size)) continue;
        const uint16_t id = static_cast<uint16_t>(bytes_[at + 4] | bytes_[at + 5] << 8);
        if (id != ID_GUEST_CODE_CONTAINER) continue;
        const uint32_t length = ReadU32(bytes_.data() + at + 24);
        const uint32_t contentAt = ReadU32(bytes_.data() + at + 28);
        // A guest container pointing outside the file counts as none.
        if (!Fits(contentAt, length, size)) break;
        guestFound_ = true;
        guestDescriptorAt_ = at;
        guestContentAt_ = contentAt;
        guestLength_ = length;
        return;
    }
}

int KivraImg10::GetField(int type, std::vector<uint8_t>* field, uint32_t) {
    if (type != 19 || field == nullptr) return -1;
    // Searches again on each call, so the answer follows the current bytes.
    FindGuestCode();
    field->clear();
    if (guestFound_) {
        const auto begin = bytes_.begin() + guestContentAt_;
        field->assign(begin, begin + guestLength_);
    }
    return 0;
}

// The new code is written in place, so its length must match exactly and no other container or
// offset moves. Without a guest container the source is not called and the result is still 0. A
// non-zero result leaves the image unchanged.
int KivraImg10::ReplaceGuestCode(const GuestSource& source) {
    FindGuestCode();
    if (!guestFound_) {
        Say(sink_, "No guest code container\n");
        return 0;
    }
    std::vector<uint8_t> field;
    const int result = source(guestLength_, &field);
    if (result != 0) return result;
    if (field.size() != guestLength_) return 7;
    std::copy(field.begin(), field.end(), bytes_.begin() + guestContentAt_);
    // The content checksum is stored first because the image checksum on the next line is taken
    // over bytes that include this descriptor.
    PutU32(bytes_.data() + guestDescriptorAt_, ContentChecksum(field.data(), field.size()));
    PutU32(bytes_.data(), ImageChecksum(bytes_.data(), bytes_.size()));
    return 0;
}

}  // namespace rovindel
