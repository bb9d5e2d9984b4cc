// Slot 34: the engine writes a base image with the guest code of a listing,
// through its own image object and without a device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/standin_fixture.h"
#include "image/listing/listing_writer.h"
#include "rovindel/image/listing/conversion.h"
#include "rovindel/image/reader.h"
#include "support/test_files.h"

namespace base_image_slot_test {

using listingtest::ListingWriter;

// A listing with firmware, configuration, both descriptors and 8 words of guest code.
ListingWriter WithGuest(uint16_t firstGuestWord) {
    // Ten words are written at 0x300 to 0x309, but only the first eight are code; the last two are
    // the place of the checksum. From 0x7700 the code is 0x7700 to 0x7707.
    ListingWriter w = listingtest::UiListing();
    w.Words(0x300, 10, firstGuestWord)
        .Hex("CFG_BOOT_GUESTCODE_LENGTHWORDS", 10)
        .Hex("CFG_BOOT_GUESTCODE_STARTADDRWORDS", 0x300);
    // The word array gets one word per byte of the file, so these 1024 line ends alone make room
    // for index 0x309. Empty lines after the header are skipped.
    w.header += std::string(0x400, '\n');
    return w;
}

class BaseImageSlotTest : public rovindel::test::StandinTest {};

// Base and guest listings differ only in their guest words, 0x1100 against 0x7700 upwards, so
// guest code left over from the base would show in the comparison.
TEST_F(BaseImageSlotTest, ReplacesTheGuestCodeOfABaseImage) {
    const std::string baseListing = temp_ / "base.hex";
    testsupport::WriteWholeFile(baseListing, WithGuest(0x1100).Text());
    const std::vector<uint8_t> base = rovindel::ConvertListingToImage(baseListing);
    ASSERT_FALSE(base.empty());
    const std::string basePath = temp_ / "base.img";
    testsupport::WriteWholeFile(basePath, std::string(base.begin(), base.end()));

    const ListingWriter guest = WithGuest(0x7700);
    const std::string guestPath = temp_ / "guest.hex";
    testsupport::WriteWholeFile(guestPath, guest.Text());
    const std::string output = temp_ / "out.img";
    ASSERT_EQ(engine_->ConvertHexToBaseImage(guestPath.c_str(), basePath.c_str(), output.c_str()), 0u)
        << engine_->GetErrorMessage(30);
    EXPECT_FALSE(engine_->flash().initialized());  // no device needed

    const std::string written = testsupport::ReadWholeFile(output);
    const std::vector<uint8_t> bytes(written.begin(), written.end());
    const auto reader = rovindel::CreateImageReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    // Expected are 16 code bytes, beginning 00 77 01 77, then the 4-byte Fletcher-32 of those
    // eight words, 20 bytes in all. The listing's own words 0x7708 and 0x7709 must not appear.
    std::vector<uint8_t> expected = listingtest::WordBytes(guest, 0x300, 8);
    listingtest::AppendU32(&expected, listingtest::Fletcher(expected, 8));
    // The defaults give an empty area if GetGuestCode sets nothing, so the comparison fails
    // instead of reading through an uninitialised pointer.
    struct {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
    } area;
    reader->GetGuestCode(&area.data, &area.size);
    EXPECT_EQ(std::vector<uint8_t>(area.data, area.data + area.size), expected);
}

TEST_F(BaseImageSlotTest, AMissingBaseImageIs30WithItsText) {
    // The guest listing is written in full, so the base image is the only input that is absent.
    const std::string guestPath = temp_ / "guest.hex";
    testsupport::WriteWholeFile(guestPath, WithGuest(0x7700).Text());
    const std::string basePath = temp_ / "none.img";
    EXPECT_EQ(
        engine_->ConvertHexToBaseImage(guestPath.c_str(), basePath.c_str(), (temp_ / "out.img").c_str()),
        30u);
    EXPECT_EQ(engine_->GetErrorMessage(30), "Unable to open file " + basePath + "\n");
}

}  // namespace base_image_slot_test
