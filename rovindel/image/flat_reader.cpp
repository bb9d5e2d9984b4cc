/*
 * Answers queries about a flat image by turning the offsets of its layout into pointers into the
 * borrowed bytes, which must outlive the reader. The constructor does the checking and decoding
 * once: layout, checksum, build id and page tables. The getters are then plain lookups that change
 * nothing, and an area the image lacks is reported through SetNoArea.
 */
#include "rovindel/image/flat_reader.h"

#include "rovindel/image/checksum.h"
#include "rovindel/engine/routines.h"

namespace rovindel {

OrvaneImageFileCrevel::OrvaneImageFileCrevel(const uint8_t* bytes, size_t count)
    : bytes_(bytes), count_(count), layout_(ReadFlatLayout(bytes, count)) {
    // Null or short input gives no layout, so nothing below touches the bytes.
    if (!layout_) return;
    checksumGood_ = ImageChecksumMatches(bytes_, count_);
    // Decoded into a member because GetBuildId hands out a uint32_t pointer, and the raw bytes
    // need not be aligned for one.
    if (layout_->hasIdentification) buildId_ = ReadU32(bytes_ + 80);
    if (!layout_->hasPages) return;
    for (size_t page = 0; page < kFlatPageSize; ++page) {
        // Reduced to 0 or 1 because GetRmiPageContent adds these up to count pages; a raw 255
        // would count as 255 pages.
        presence_[page] = bytes_[layout_->presenceOffset + page] != 0 ? 1 : 0;
        if (presence_[page]) presentPageNumbers_[presentPageCount_++] = static_cast<uint8_t>(page);
    }
    // Only version 6 lists its page defaults as register entries: one per
    // register of each present page, in page order, read from the page images
    // when asked for rather than copied out here.
    if (layout_->version == 6) pageRegisterCount_ = static_cast<uint32_t>(presentPageCount_ * kFlatPageSize);
}

void OrvaneImageFileCrevel::Area(size_t offset, uint32_t size, const uint8_t** data, uint32_t* outSize) const {
    // The layout already placed every area inside the bytes; this guards the rest.
    if (!layout_ || offset > count_ || size > count_ - offset) return SetNoArea(data, outSize);
    // Either out-pointer may be null, for a caller that wants only the other value.
    if (data) *data = bytes_ + offset;
    if (outSize) *outSize = size;
}

// The lockdown size is non-zero for versions 2 to 6, the ones with descriptors, so it answers for
// both.
bool OrvaneImageFileCrevel::HasDescriptors() const { return layout_ && layout_->lockdownSize != 0; }

void OrvaneImageFileCrevel::GetUIFirmware(const uint8_t** data, uint32_t* size) const {
    // Tested here as well as in Area, because the arguments of that call already read the layout.
    if (!layout_) return SetNoArea(data, size);
    Area(kFlatHeaderSize, layout_->firmwareSize, data, size);
}

void OrvaneImageFileCrevel::GetUIConfig(const uint8_t** data, uint32_t* size) const {
    if (!layout_) return SetNoArea(data, size);
    Area(kFlatHeaderSize + size_t{layout_->firmwareSize}, layout_->configSize, data, size);
}

void OrvaneImageFileCrevel::GetGuestCode(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }

void OrvaneImageFileCrevel::GetBootloaderProtocolDescriptor(const uint8_t** data, uint32_t* size) const {
    if (!HasDescriptors()) return SetNoArea(data, size);
    // Lockdown data ends the header, with the UI descriptor just before it and this one before
    // that. Version 2 (L = 48) puts them at 208, 192 and 176; version 5 (L = 80) at 176, 160 and
    // 144.
    Area(224 - layout_->lockdownSize, kFlatDescriptorSize, data, size);
}

void OrvaneImageFileCrevel::GetUIProtocolDescriptor(const uint8_t** data, uint32_t* size) const {
    if (!HasDescriptors()) return SetNoArea(data, size);
    Area(240 - layout_->lockdownSize, kFlatDescriptorSize, data, size);
}

void OrvaneImageFileCrevel::GetLockdownData(const uint8_t** data, uint32_t* size) const {
    if (!HasDescriptors()) return SetNoArea(data, size);
    Area(kFlatHeaderSize - layout_->lockdownSize, layout_->lockdownSize, data, size);
}

void OrvaneImageFileCrevel::GetBootloaderImage(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetBootloaderConfig(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetPermanentConfig(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetContent14(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetContent15(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetContent16(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetContent17(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
// Answering none here and for the next one means LoadImage's second lookup leaves a missing UI
// area missing.
void OrvaneImageFileCrevel::GetContent18(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }
void OrvaneImageFileCrevel::GetContent19(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }

void OrvaneImageFileCrevel::GetContent20(const uint8_t** data, uint32_t* size) const {
    if (!layout_ || !layout_->hasExtraArea) return SetNoArea(data, size);
    // LoadImage takes this area as the display configuration.
    Area(layout_->extraOffset, layout_->extraSize, data, size);
}

void OrvaneImageFileCrevel::GetContent21(const uint8_t** data, uint32_t* size) const { SetNoArea(data, size); }

void OrvaneImageFileCrevel::GetRmiSelfDiscovery(const uint8_t** data, uint32_t* size) const {
    if (!layout_ || !layout_->hasPages) return SetNoArea(data, size);
    // Points into the reader, not the image bytes, so it is good only while the reader lives.
    if (data) *data = presence_.data();
    if (size) *size = kFlatPageSize;
}

void OrvaneImageFileCrevel::GetRmiPageContent(uint32_t page, const uint8_t** data, uint32_t* size) const {
    if (!layout_ || !layout_->hasPages || page >= kFlatPageSize || !presence_[page]) return SetNoArea(data, size);
    // At most 255 present pages precede any page.
    uint8_t below = 0;
    // Page images are packed without gaps for absent pages, so a page's place is the number of
    // present pages before it. With pages 0, 2 and 5 present, page 5 has two before it and starts
    // 512 bytes into the page images.
    for (uint32_t earlier = 0; earlier < page; ++earlier) below = static_cast<uint8_t>(below + presence_[earlier]);
    Area(layout_->pagesOffset + size_t{below} * kFlatPageSize, kFlatPageSize, data, size);
}

uint32_t OrvaneImageFileCrevel::GetRmiPageContentCount() const { return 0; }

uint32_t OrvaneImageFileCrevel::GetPageRegisterListCount() const { return pageRegisterCount_; }

int OrvaneImageFileCrevel::LookupPageRegister(uint32_t index, uint16_t* address, uint16_t* valueIndex,
                                              uint8_t* value) const {
    // Also covers a missing layout and versions other than 6: the count is then 0, so the layout
    // is not read below.
    if (index >= pageRegisterCount_) return FillPageRegisterOuts(nullptr, address, valueIndex, value);
    // Entry n is register n % 256 of the (n / 256)-th present page, whose image
    // the layout placed inside the bytes.
    const size_t nth = index / kFlatPageSize;
    const size_t reg = index % kFlatPageSize;
    // With pages 0, 2 and 5 present, index 600 is register 88 of the third page: address 5 * 256 +
    // 88 = 1368. The highest address, 255 * 256 + 255 = 65535, still fits 16 bits.
    const PageRegister entry{static_cast<uint16_t>(presentPageNumbers_[nth] * kFlatPageSize + reg), 0,
                             bytes_[layout_->pagesOffset + nth * kFlatPageSize + reg]};
    return FillPageRegisterOuts(&entry, address, valueIndex, value);
}

int OrvaneImageFileCrevel::GetImageVersion(const uint8_t** version) const {
    // The result is 0 even when the bytes are too short, so a caller has to look at the pointer.
    if (version) *version = count_ > 7 ? bytes_ + 7 : nullptr;
    return 0;
}

// Flat images carry no bootloader version of their own: the file version stands for it.
int OrvaneImageFileCrevel::GetBootloaderVersion(const uint8_t** version) const {
    return GetImageVersion(version);
}

int OrvaneImageFileCrevel::GetBuildId(const uint32_t** buildId) const {
    const bool present = layout_ && layout_->hasIdentification;
    if (buildId) *buildId = present ? &buildId_ : nullptr;
    // Absence shows in the result here, unlike in the two getters below, which return 0 and leave
    // the caller to check pointer and size.
    return present ? 0 : -1;
}

int OrvaneImageFileCrevel::GetGeneralInformationHeader(const uint8_t** data, uint32_t* size) const {
    if (!layout_ || !layout_->hasIdentification) SetNoArea(data, size);
    else Area(26, 4, data, size);
    return 0;
}

int OrvaneImageFileCrevel::GetProductId(const uint8_t** data, uint32_t* size) const {
    if (!layout_ || !layout_->hasIdentification) SetNoArea(data, size);
    else Area(48, 16, data, size);
    return 0;
}

// Sizes and checksum must both hold. The getters do not look at the checksum, so an image that
// fails it still answers them; a caller that cares asks here.
bool OrvaneImageFileCrevel::IsValid() const { return layout_.has_value() && checksumGood_; }

// Flat images are read-only here: a replacement is refused and nothing changes.
int OrvaneImageFileCrevel::ReplaceContent(int, const uint8_t*, uint32_t) { return -1; }

int OrvaneImageFileCrevel::SerializeImage(const uint8_t** data, uint32_t* size) {
    // Cleared before failing, so the caller is not left with an old pointer.
    SetNoArea(data, size);
    return -1;
}

}  // namespace rovindel
