/*
 * Supplies a table of damaged container images, each paired with the parse error it must produce.
 * An entry edits a written sample image in place, finding its target by container id, so it needs
 * a fresh copy of the full sample. Most entries recompute the checksum after the damage; otherwise
 * the parser could stop at the checksum and never reach the broken field. The first two leave it
 * stale on purpose, and the last two replace the sample with an image of their own.
 */
#pragma once

// Corrupt variants of the full sample container image.

#include <vector>

#include "container/sample_images.h"
#include "rovindel/engine/routines.h"
#include "rovindel/image/container/parse.h"

namespace imagetest {

// Each way a container image can be broken, and the reason the reader gives.
struct Corruption {
    const char* name;
    rovindel::ContainerParseError why;
    // A plain function pointer, so an entry's lambda cannot capture anything; all it needs must
    // come from the image.
    void (*apply)(WrittenContainerImage&);
};

// Sets a descriptor field of the n-th container with this id and fixes the checksum.
inline void SetField(WrittenContainerImage& image, uint16_t id, size_t field, uint32_t value, int nth = 0) {
    // `field` is a byte offset inside the descriptor: 16 and 20 hold the length and offset of the
    // extra data, 24 and 28 those of the content.
    PutU32(image.bytes, image.OffsetOf(id, nth) + field, value);
    FixChecksum(image.bytes);
}

// Mostly used with field 28 to find where a container's content starts, so that an entry can
// damage the content or child list itself.
inline uint32_t ReadU32At(const WrittenContainerImage& image, uint16_t id, size_t field, int nth = 0) {
    return rovindel::ReadU32(image.bytes.data() + image.OffsetOf(id, nth) + field);
}

inline std::vector<Corruption> Corruptions() {
    using E = rovindel::ContainerParseError;
    // The header holds the top-level offset at byte 12. The 32-byte top-level descriptor starts at
    // 16 and its child offsets at 16 + 32, four bytes each, so + 8 is the third child. The
    // wrapping offsets test 32-bit sums: 0xFFFFFFF0 + 32 would come out as 16, well inside the
    // file.
    return {
        {"BadChecksum", E::kChecksum, [](WrittenContainerImage& i) { i.bytes[0] ^= 1; }},
        {"BadDataUnderChecksum", E::kChecksum, [](WrittenContainerImage& i) { i.bytes[200] ^= 0x40; }},
        {"VersionEleven", E::kVersion, [](WrittenContainerImage& i) { i.bytes[7] = 0x11; FixChecksum(i.bytes); }},
        {"TooShort", E::kTooShort, [](WrittenContainerImage& i) { i.bytes.resize(15); }},
        {"TopOffsetPastEnd", E::kDescriptorOutside,
         [](WrittenContainerImage& i) { PutU32(i.bytes, 12, static_cast<uint32_t>(i.bytes.size() - 16)); FixChecksum(i.bytes); }},
        {"TopOffsetWraps", E::kDescriptorOutside,
         [](WrittenContainerImage& i) { PutU32(i.bytes, 12, 0xFFFFFFF0u); FixChecksum(i.bytes); }},
        {"ChildOffsetPastEnd", E::kDescriptorOutside,
         [](WrittenContainerImage& i) { PutU32(i.bytes, 16 + 32 + 8, static_cast<uint32_t>(i.bytes.size())); FixChecksum(i.bytes); }},
        {"ContentLengthPastEnd", E::kContentOutside, [](WrittenContainerImage& i) { SetField(i, 2, 24, 0x100000); }},
        {"ContentOffsetPastEnd", E::kContentOutside,
         [](WrittenContainerImage& i) { SetField(i, 1, 28, static_cast<uint32_t>(i.bytes.size())); }},
        {"ContentOffsetWraps", E::kContentOutside, [](WrittenContainerImage& i) { SetField(i, 8, 28, 0xFFFFFFFFu); }},
        {"ExtraLengthPastEnd", E::kExtraOutside, [](WrittenContainerImage& i) { SetField(i, 1, 16, 0x7FFFFFFF); }},
        {"ExtraOffsetPastEnd", E::kExtraOutside, [](WrittenContainerImage& i) { SetField(i, 1, 20, 0xFFFFFFF0u); }},
        {"SubContainerContentPastEnd", E::kContentOutside, [](WrittenContainerImage& i) { SetField(i, 4, 24, 0x10000); }},
        {"PageContainerContentPastEnd", E::kContentOutside,
         [](WrittenContainerImage& i) { SetField(i, 12, 24, 0x10000, 2); }},
        {"TruncatedInAContainer", E::kContentOutside, [](WrittenContainerImage& i) {
             // Keeps the 32-byte descriptor and eight bytes more, so the descriptor itself still
             // fits and it is content that lies past the cut.
             i.bytes.resize(i.OffsetOf(12, 2) + 40);
             FixChecksum(i.bytes);
         }},
        {"HeaderLeadsToAnArea", E::kNotTopLevel,
         [](WrittenContainerImage& i) { PutU32(i.bytes, 12, i.OffsetOf(1)); FixChecksum(i.bytes); }},
        {"TopLevelListsItself", E::kMisplacedList,
         [](WrittenContainerImage& i) { PutU32(i.bytes, 16 + 32, 16); FixChecksum(i.bytes); }},
        {"TopLevelListsTwoBootloaders", E::kMisplacedList, [](WrittenContainerImage& i) {
             PutU32(i.bytes, 16 + 32, i.OffsetOf(3));
             FixChecksum(i.bytes);
         }},
        {"BootloaderListsABootloader", E::kMisplacedList, [](WrittenContainerImage& i) {
             // A bootloader's content has a four-byte word before its child list, so + 4 is the
             // first slot. Its own offset there makes a loop that would never end if followed.
             PutU32(i.bytes, ReadU32At(i, 3, 28) + 4, i.OffsetOf(3));
             FixChecksum(i.bytes);
         }},
        {"BootloaderListsTheHeader", E::kMisplacedList, [](WrittenContainerImage& i) {
             PutU32(i.bytes, ReadU32At(i, 3, 28) + 4, 0);
             FixChecksum(i.bytes);
         }},
        {"PagesListTheTopLevel", E::kMisplacedList, [](WrittenContainerImage& i) {
             // This list has no leading word, so its first slot is the start of the content.
             // Offset 16 leads back to the top level, a loop through an ancestor.
             PutU32(i.bytes, ReadU32At(i, 11, 28), 16);
             FixChecksum(i.bytes);
         }},
        {"BootloaderContentOfTwoBytes", E::kShortBootloader, [](WrittenContainerImage& i) { SetField(i, 3, 24, 2); }},
        {"PageShorterThanItsCounts", E::kBadPageContent, [](WrittenContainerImage& i) { SetField(i, 12, 24, 512); }},
        {"PageCountsPastItsValues", E::kBadPageContent, [](WrittenContainerImage& i) {
             // The content length stays as written, so only the counts disagree with the values,
             // unlike the entry before, which shortens the content.
             const uint32_t content = ReadU32At(i, 12, 28, 1);
             i.bytes[content + 1] = 2;  // register 0 claims two values, the page holds one
             FixChecksum(i.bytes);
         }},
        {"OneContainerListedTenThousandTimes", E::kTooLarge, [](WrittenContainerImage& i) {
             // A list of 10000 references to the 300-byte firmware: its copies
             // would come to ten times the file.
             ContainerImageWriter writer;
             writer.topLevel = {Area(1, 300, 0)};
             // With the one real child this makes 10000 slots. Each reference is valid alone, but
             // copying 300 bytes for each would take 3,000,000 bytes.
             writer.topSpareSlots = 9999;
             // The sample passed in is discarded, so offsets must be looked up after this.
             i = writer.Write();
             for (uint32_t slot = 0; slot < 10000; ++slot) PutU32(i.bytes, 16 + 32 + 4 * slot, i.OffsetOf(1));
             FixChecksum(i.bytes);
         }},
        {"OverlappingDescriptorsClaimTooMuch", E::kTooLarge, [](WrittenContainerImage& i) {
             // 64 distinct offsets four bytes apart in a region whose every
             // word reads as "half the file": each descriptor there claims
             // extra data and content of nearly the whole file.
             ContainerImageWriter writer;
             writer.topLevel = {Area(1, 288, 0)};
             writer.topSpareSlots = 63;
             i = writer.Write();
             const uint32_t area = ReadU32At(i, 1, 28);
             // Length and offset both read as this value, so their sum stays inside the file and
             // only the total is too large. For a file of 624 bytes it is 312 - 32 = 280, and each
             // range ends at 560.
             const uint32_t half = static_cast<uint32_t>(i.bytes.size() / 2 - 32) & ~3u;
             for (uint32_t n = 0; n < 72; ++n) PutU32(i.bytes, area + 4 * n, half);
             // The last descriptor starts at 4 * 63 = 252 and ends at 284, inside the 288 bytes
             // filled above.
             for (uint32_t n = 0; n < 64; ++n) PutU32(i.bytes, 16 + 32 + 4 * n, area + 4 * n);
             FixChecksum(i.bytes);
         }},
    };
}

}  // namespace imagetest
