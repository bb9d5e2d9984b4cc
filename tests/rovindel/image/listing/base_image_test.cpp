// The base-image writer: a base image's guest code replaced from a listing or
// from another container image, written to a new file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "container/image_writer.h"
#include "image_file_fixture.h"
#include "listing/listing_writer.h"
#include "rovindel/engine/routines.h"
#include "rovindel/image/listing/conversion.h"
#include "support/fifo_rescue.h"
#include "support/planted_entries.h"
#include "support/test_files.h"

namespace base_image_test {

using imagetest::Area;
using imagetest::ContainerImageWriter;
using listingtest::ListingWriter;
using Bytes = std::vector<uint8_t>;

constexpr size_t kGuestLength = 20;  // 8 words of guest code and their checksum

// With the defaults this gives six top-level entries, ids 1, 2, 8, 7, 15 and 16, which the
// conversion accepts as a base. `extraEntries` may be at most 5, the length of `more`, because the
// loop has no bound of its own.
ContainerImageWriter BaseImage(size_t guestLength = kGuestLength, bool withGuest = true,
                               size_t extraEntries = 3) {
    ContainerImageWriter w;
    w.topLevel = {Area(1, 64, 0x10), Area(2, 32, 0x20)};
    if (withGuest) w.topLevel.push_back(Area(8, guestLength, 0x30));
    const uint16_t more[] = {7, 15, 16, 20, 21};
    for (size_t i = 0; i < extraEntries; ++i)
        w.topLevel.push_back(Area(more[i], 16, static_cast<uint8_t>(0x40 + i)));
    return w;
}

Bytes ReadBytes(const std::string& path) {
    const std::string text = testsupport::ReadWholeFile(path);
    return Bytes(text.begin(), text.end());
}

// A listing whose guest area is `words` words (the last two its checksum).
ListingWriter GuestListing(uint32_t words) {
    // Ten words stand for eight words of code and two of checksum, 20 bytes in total, which is the
    // guest length of the default base image. The number given here must fit that length for a
    // conversion to succeed.
    ListingWriter w;
    w.Words(0x40, words, 0x4440)
        .Hex("CFG_BOOT_GUESTCODE_LENGTHWORDS", words)
        .Hex("CFG_BOOT_GUESTCODE_STARTADDRWORDS", 0x40);
    // The newlines lengthen the listing text so that the word indexes from 0x40 on have room. With
    // ten words the last index is 0x49.
    w.header += std::string(0x100, '\n');
    return w;
}

class BaseImageTest : public imagetest::ImageFileTest {
  protected:
    std::string Write(const std::string& name, const Bytes& bytes) { return WriteFile(name, bytes); }
    std::string WriteText(const std::string& name, const std::string& text) {
        return WriteFile(name, Bytes(text.begin(), text.end()));
    }
    uint32_t Convert(const std::string& guest, const std::string& base) {
        // The path is kept in a member so that `OutputExists` can look for the same file
        // afterwards; a test has to call `Convert` before it asks.
        output_ = folder_ / "out.img";
        return file_.ConvertHexFileToBaseImage(guest.c_str(), base.c_str(), output_.c_str());
    }
    bool OutputExists() const { return ::access(output_.c_str(), F_OK) == 0; }
    std::string output_;
};

TEST_F(BaseImageTest, ListingGuestCodeReplacesTheBaseImagesAndReadsBack) {
    const imagetest::WrittenContainerImage base = BaseImage().Write();
    const std::string basePath = Write("base.img", base.bytes);
    const ListingWriter listing = GuestListing(10);
    const std::string guestPath = WriteText("guest.hex", listing.Text());
    ASSERT_EQ(Convert(guestPath, basePath), 0u) << LastText();
    EXPECT_TRUE(errors_.records.empty());

    // The expected content is the first eight words followed by a checksum computed here. The
    // listing's own last two words are left out, because the writer replaces them with a fresh
    // checksum: 16 + 4 = 20 bytes.
    Bytes guest = listingtest::WordBytes(listing, 0x40, 8);
    listingtest::AppendU32(&guest, listingtest::Fletcher(guest, 8));
    const Bytes written = ReadBytes(output_);
    const uint32_t guestAt = base.OffsetOf(8);
    // A descriptor starts with the checksum of its content, so this word has to follow the new
    // guest code.
    EXPECT_EQ(rovindel::ReadU32(written.data() + guestAt), imagetest::ContentFletcher(guest));
    // Only the guest code, its descriptor checksum and the file checksum change.
    for (size_t i = 4; i < written.size(); ++i) {
        // The first range is the checksum at the start of the descriptor; the second is the 20
        // bytes of content, which begin right behind the 32-byte descriptor.
        if ((i >= guestAt && i < guestAt + 4) || (i >= guestAt + 32 && i < guestAt + 32 + kGuestLength))
            continue;
        ASSERT_EQ(written[i], base.bytes[i]) << "byte " << i;
    }
    // The base file itself is untouched.
    EXPECT_EQ(ReadBytes(basePath), base.bytes);

    EXPECT_EQ(LoadFile(output_), 89u);  // a valid image (this one has no protocol descriptors)
    const rovindel::ImageArea area = file_.GetArea(rovindel::kImageAreaGuestCode);
    EXPECT_EQ(Bytes(area.data, area.data + area.size), guest);
}

TEST_F(BaseImageTest, ContainerImageAsGuestSource) {
    const std::string basePath = Write("base.img", BaseImage().Write().bytes);
    ContainerImageWriter source;
    // Two entries are enough for an image that only supplies guest code, although a base with four
    // entries is refused. The guest area is built from 0x99 where the base uses 0x30, so the
    // result shows which of them was taken.
    source.topLevel = {Area(1, 8, 0x01), Area(8, kGuestLength, 0x99)};
    const std::string guestPath = Write("guest.img", source.Write().bytes);
    ASSERT_EQ(Convert(guestPath, basePath), 0u) << LastText();
    ASSERT_EQ(LoadFile(output_), 89u);
    const rovindel::ImageArea area = file_.GetArea(rovindel::kImageAreaGuestCode);
    // The content arrives whole, its last four bytes included: no new checksum is put over them as
    // is done for a listing.
    EXPECT_EQ(Bytes(area.data, area.data + area.size), Area(8, kGuestLength, 0x99).content);
}

// `guest` and `base` are keywords that the test body turns into files. A keyword it does not match
// leaves the path pointing at a file that was not written, which is how "missing" works.
struct FailureCase {
    const char* name;
    std::string guest;  // "listing", "short", "image", "missing", "unreadable"
    std::string base;   // "good", "four", "noguest", "flat", "badsum", "missing", "outside"
    std::string text;   // with %g for the guest path, %b for the base path
};

// Only `WithParamInterface` is added, because `BaseImageTest` already brings the gtest base class
// and a second one would be ambiguous.
class BaseImageFailureTest : public BaseImageTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BaseImageFailureTest, Records30AndWritesNothing) {
    const FailureCase& c = GetParam();
    std::string guestPath = folder_ / "missing.hex";
    if (c.guest == "listing") guestPath = WriteText("guest.hex", GuestListing(10).Text());
    // Eight words are six of code and two of checksum, 16 bytes against the 20 in the base.
    if (c.guest == "short") guestPath = WriteText("guest.hex", GuestListing(8).Text());
    if (c.guest == "unreadable") guestPath = WriteText("guest.hex", "Program\n0001: 0002\n");

    std::string basePath = folder_ / "missing.img";
    Bytes base;
    if (c.base == "good") base = BaseImage().Write().bytes;
    // The entries are 1, 2, 8 and 7. Guest code is present, so the refusal comes from the number
    // of entries.
    if (c.base == "four") base = BaseImage(kGuestLength, true, 1).Write().bytes;
    // Four extra entries keep the total at six, so that the absent guest code is the one thing
    // wrong with this base.
    if (c.base == "noguest") base = BaseImage(kGuestLength, false, 4).Write().bytes;
    if (c.base == "flat") base = imagetest::FlatImage{}.Write();
    if (c.base == "badsum") {
        base = BaseImage().Write().bytes;
        // Changing one bit of the stored file checksum is enough to make it disagree with the
        // bytes behind it.
        base[0] ^= 1;
    }
    if (c.base == "outside") {
        imagetest::WrittenContainerImage written = BaseImage().Write();
        // Offset 28 of the descriptor says where the content starts. The file checksum is renewed
        // afterwards, as otherwise the image would be refused for its checksum and the address
        // would not be tested.
        imagetest::PutU32(written.bytes, written.OffsetOf(8) + 28, 0xFFFFFF00);
        imagetest::FixChecksum(written.bytes);
        base = written.bytes;
    }
    if (!base.empty()) basePath = Write("base.img", base);

    EXPECT_EQ(Convert(guestPath, basePath), 30u);
    std::string expected = c.text;
    for (auto [mark, path] : {std::pair<std::string, std::string>{"%g", guestPath}, {"%b", basePath}}) {
        // Each search starts again at the front of the string, so the loop ends only if the paths
        // do not contain the marks themselves.
        for (size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark)) {
            expected.replace(at, 2, path);
        }
    }
    EXPECT_EQ(LastCode(), 30u);
    EXPECT_EQ(LastText(), expected);
    EXPECT_FALSE(OutputExists());
}

// The messages are compared character for character, including the leading space that two of them
// have. The case names become part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BaseImageFailureTest,
    ::testing::Values(
        FailureCase{"GuestMissing", "missing", "good", "Unable to open file %g\n"},
        FailureCase{"GuestNeitherListingNorImage", "unreadable", "good", "Unable to read guest file %g\n"},
        FailureCase{"BaseMissing", "listing", "missing", "Unable to open file %b\n"},
        FailureCase{"BaseOldFormat", "listing", "flat",
                    " %b is in old image file format. Please use image file v10+ as an input image file.\n"},
        FailureCase{"BaseBadChecksum", "listing", "badsum", " %b is unknown image file format.\n"},
        FailureCase{"GuestShorterThanTheBase", "short", "good",
                    "Cannot convert guest code in %g to %b.\nSize of guest content does not match!\n"},
        FailureCase{"BaseWithFourEntries", "listing", "four", "%b is not a valid base image file\n"},
        FailureCase{"BaseWithoutGuestCode", "listing", "noguest", "%b is not a valid base image file\n"},
        FailureCase{"GuestContentOutsideTheBase", "listing", "outside",
                    "%b is not a valid base image file\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BaseImageTest, OutputThatCannotBeCreated) {
    const std::string basePath = Write("base.img", BaseImage().Write().bytes);
    const std::string guestPath = WriteText("guest.hex", GuestListing(10).Text());
    // Both inputs are good and the parent folder does not exist, which leaves creating the output
    // as the step that fails.
    const std::string output = folder_ / "no-such-folder/out.img";
    EXPECT_EQ(file_.ConvertHexFileToBaseImage(guestPath.c_str(), basePath.c_str(), output.c_str()), 30u);
    EXPECT_EQ(LastText(), "Unable to create file " + output + "\n");
}

// Only a regular file takes the image: a link at the output's name is not
// written through (its target stays as it was) and a FIFO is not waited on.
TEST_F(BaseImageTest, AnOutputThatIsNoRegularFileIsRefused) {
    const std::string basePath = Write("base.img", BaseImage().Write().bytes);
    const std::string guestPath = WriteText("guest.hex", GuestListing(10).Text());
    const testsupport::PlantedEntries planted(folder_.path(), "out.img");
    ASSERT_TRUE(planted.made);
    for (const auto& [output, reason] :
         {std::pair{planted.link, "is a symbolic link"}, std::pair{planted.fifo, "is not a regular file"}}) {
        // Opening a FIFO for writing can block until a reader appears. The rescue is therefore set
        // up before the conversion, and a true result from `Finish` means that the writer had been
        // waiting.
        testsupport::FifoRescue rescue(planted.fifo);
        EXPECT_EQ(file_.ConvertHexFileToBaseImage(guestPath.c_str(), basePath.c_str(), output.c_str()), 30u);
        EXPECT_FALSE(rescue.Finish()) << "the writer waited on a FIFO";
        EXPECT_EQ(LastText(), "Unable to create file " + output + ": it " + reason + "\n");
    }
    EXPECT_TRUE(planted.VictimUntouched());
}

}  // namespace base_image_test
