/*
 * Feeds images built by ContainerImageWriter to the container reader and compares what the getters
 * return with the bytes that were written. Small helpers turn the pointer-and-size getters into
 * vectors, and SlotIds pairs getters with container ids so that one loop can check them. Images go
 * in through CreateImageReader, or straight into OrvaneImageFileContainer when they are too short
 * for it. A test that patches bytes covered by the file checksum must call FixChecksum before the
 * reader sees them. The last test damages a full image in known ways and expects a refusal with
 * the matching reason.
 */
#include "rovindel/image/container/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/corrupt_images.h"
#include "container/sample_images.h"
#include "rovindel/engine/routines.h"
#include "rovindel/image/reader.h"

namespace reader_test {

using namespace imagetest;
using rovindel::ContainerParseError;
using rovindel::CreateImageReader;
using rovindel::OrvaneImageFileBase;
using rovindel::OrvaneImageFileContainer;

using Getter = void (OrvaneImageFileBase::*)(const uint8_t**, uint32_t*) const;

// Calls one getter and copies its area. The pointer starts at address 1, so a getter that leaves
// it alone makes the copy below read an invalid address instead of passing unnoticed. A null
// pointer must come with size 0, and the result is then empty, just as for a container without
// content.
std::vector<uint8_t> Bytes(const OrvaneImageFileBase& reader, Getter getter) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 99;  // the getter must overwrite both
    (reader.*getter)(&data, &size);
    if (data == nullptr) {
        EXPECT_EQ(size, 0u);
        return {};
    }
    return std::vector<uint8_t>(data, data + size);
}

// Takes the page number stored in the content, not a position in the page list. An unknown page
// gives an empty vector; unlike Bytes, the size is not checked in that case.
std::vector<uint8_t> Page(const OrvaneImageFileBase& reader, uint32_t page) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 99;
    reader.GetRmiPageContent(page, &data, &size);
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

// One default value of one register. The address holds the page in its high byte and the register
// in its low byte, so page 5, register 2 is 0x0502. valueIndex counts from 0 within that
// register's values.
struct PageRegisterRow {
    uint16_t address;
    uint16_t valueIndex;
    uint8_t value;
    bool operator==(const PageRegisterRow&) const = default;
};

// Reads the flattened register list from index 0 up to its count; each lookup in that range must
// return 0. The row starts zeroed, so a failed lookup does not carry over values from the row
// before.
std::vector<PageRegisterRow> PageRegisters(const OrvaneImageFileBase& reader) {
    std::vector<PageRegisterRow> rows;
    for (uint32_t i = 0; i < reader.GetPageRegisterListCount(); ++i) {
        PageRegisterRow row{};
        EXPECT_EQ(reader.LookupPageRegister(i, &row.address, &row.valueIndex, &row.value), 0);
        rows.push_back(row);
    }
    return rows;
}

// Each slot and the id whose content it hands out.
const std::vector<std::pair<Getter, uint16_t>>& SlotIds() {
    // Ids 3, 12 and 13 have no entry, because their data is read through other methods: the
    // bootloader version, the page lookup, and the build id, header and product id getters.
    static const std::vector<std::pair<Getter, uint16_t>> slots = {
        {&OrvaneImageFileBase::GetUIFirmware, 1},      {&OrvaneImageFileBase::GetUIConfig, 2},
        {&OrvaneImageFileBase::GetGuestCode, 8},       {&OrvaneImageFileBase::GetBootloaderProtocolDescriptor, 9},
        {&OrvaneImageFileBase::GetUIProtocolDescriptor, 10}, {&OrvaneImageFileBase::GetLockdownData, 6},
        {&OrvaneImageFileBase::GetBootloaderImage, 4}, {&OrvaneImageFileBase::GetBootloaderConfig, 5},
        {&OrvaneImageFileBase::GetPermanentConfig, 7}, {&OrvaneImageFileBase::GetContent14, 14},
        {&OrvaneImageFileBase::GetContent15, 15},      {&OrvaneImageFileBase::GetContent16, 16},
        {&OrvaneImageFileBase::GetContent17, 17},      {&OrvaneImageFileBase::GetContent18, 18},
        {&OrvaneImageFileBase::GetContent19, 19},      {&OrvaneImageFileBase::GetContent20, 20},
        {&OrvaneImageFileBase::GetContent21, 21},      {&OrvaneImageFileBase::GetRmiSelfDiscovery, 11},
    };
    return slots;
}

// The content the writer gave a container id, searched as the reader searches
// (first-level list, then the bootloader's sub-containers); empty when absent.
std::vector<uint8_t> WrittenContent(const WrittenContainerImage& image, uint16_t id) {
    // Takes the first match in file order. In the full sample image only id 12 occurs more than
    // once, and SlotIds does not ask for it, so the order does not affect the comparison there.
    for (const auto& [placedId, offset] : image.placed) {
        if (placedId != id) continue;
        const uint8_t* d = image.bytes.data() + offset;
        // Descriptor bytes 24-27 hold the content length and bytes 28-31 its offset from the start
        // of the file. The offset has to be read, not derived from the descriptor alone: the
        // sample firmware container lies at 112 and has 3 extra bytes, so its content starts at
        // 112 + 32 + 3 = 147.
        const uint32_t length = rovindel::ReadU32(d + 24);
        const uint32_t at = rovindel::ReadU32(d + 28);
        return std::vector<uint8_t>(image.bytes.begin() + at, image.bytes.begin() + at + length);
    }
    return {};
}

// Small images go to the container reader directly: the reader choice
// refuses anything shorter than a flat header.
std::unique_ptr<OrvaneImageFileContainer> Open(const std::vector<uint8_t>& bytes) {
    auto reader = std::make_unique<OrvaneImageFileContainer>(bytes.data(), bytes.size());
    // A failed EXPECT does not stop the test, and the reader is returned even when it refused the
    // image. Callers that go on to read from it therefore assert IsValid themselves.
    EXPECT_TRUE(reader->IsValid()) << rovindel::ContainerParseErrorText(reader->ParseError());
    return reader;
}

class ContainerReadBack : public ::testing::TestWithParam<Placement> {};

// Runs once for each placement. The expected bytes are looked up through the offsets the writer
// recorded, so the same checks hold whether children lie behind their parent or before it.
TEST_P(ContainerReadBack, EverySlotHandsOutItsContainer) {
    ContainerImageWriter writer = FullContainerImage();
    writer.placement = GetParam();
    const WrittenContainerImage image = writer.Write();
    const std::vector<uint8_t> bytes = image.bytes;
    auto reader = CreateImageReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->IsValid());

    for (const auto& [getter, id] : SlotIds()) {
        EXPECT_EQ(Bytes(*reader, getter), WrittenContent(image, id)) << "id " << id;
    }
    // The loop compares against bytes found in the image itself. These checks compare with the
    // sample's own definition, so a mistake shared by the writer and WrittenContent would still
    // show.
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetUIFirmware), Area(1, 300, 0x10).content);
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetUIConfig).size(), 41u);
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetBootloaderImage), Area(4, 80, 0xB0).content);
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetLockdownData), Area(6, 24, 0xE0).content);
    EXPECT_TRUE(Bytes(*reader, &OrvaneImageFileBase::GetBootloaderConfig).empty()) << "id 5 is absent";
    // Self-discovery has no content of its own, so its area is the list of child offsets: three
    // pages at 4 bytes each.
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetRmiSelfDiscovery).size(), 12u);

    const uint8_t* version = nullptr;
    EXPECT_EQ(reader->GetImageVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, 0x10);
    EXPECT_EQ(reader->GetBootloaderVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version[0], 7);
    EXPECT_EQ(version[1], 2);

    const uint32_t* build = nullptr;
    EXPECT_EQ(reader->GetBuildId(&build), 0);
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(*build, 1527000u);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(reader->GetGeneralInformationHeader(&data, &size), 0);
    // The two 16-bit fields are stored low byte first: 0x1234 becomes 34 12 and 0x0102 becomes 02
    // 01.
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), (std::vector<uint8_t>{0x34, 0x12, 0x02, 0x01}));
    EXPECT_EQ(reader->GetProductId(&data, &size), 0);
    // The identifier is exactly 16 characters long, so it fills its field and no zero byte ends
    // it. The string must be built from the size.
    EXPECT_EQ(std::string(data, data + size), "PR1234567-TOOLID");

    EXPECT_EQ(reader->GetRmiPageContentCount(), 3u);
    EXPECT_EQ(Page(*reader, 0), PageContentBytes(0, {{0, {0x01}}, {7, {0x70, 0x71}}}));
    EXPECT_EQ(Page(*reader, 1), PageContentBytes(1, {{255, {0xFF}}}));
    EXPECT_EQ(Page(*reader, 5), PageContentBytes(5, {{2, {0x52, 0x53, 0x54}}}))
        << "pages are found by number, not by their place in the list";
    // Page 2 is absent although the list has an entry at index 2, which holds page 5. Page 256
    // would be taken for page 0 if the number were cut to a byte.
    for (uint32_t absent : {2u, 3u, 4u, 6u, 255u, 256u, 100000u}) EXPECT_TRUE(Page(*reader, absent).empty()) << absent;

    const std::vector<PageRegisterRow> expected = {
        {0x0000, 0, 0x01}, {0x0007, 0, 0x70}, {0x0007, 1, 0x71}, {0x01FF, 0, 0xFF},
        {0x0502, 0, 0x52}, {0x0502, 1, 0x53}, {0x0502, 2, 0x54},
    };
    EXPECT_EQ(PageRegisters(*reader), expected);
    // The seven rows above have indexes 0 to 6, so 7 is the first index past the end. The row
    // starts with nonzero fields to show that a failed lookup also clears its outputs.
    PageRegisterRow past{7, 7, 7};
    EXPECT_EQ(reader->LookupPageRegister(7, &past.address, &past.valueIndex, &past.value), -1);
    EXPECT_EQ(past, (PageRegisterRow{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Placements, ContainerReadBack,
                         ::testing::Values(Placement::kParentFirst, Placement::kChildrenFirst));

TEST(ContainerReader, AreasStayValidAfterTheCallerBytesChange) {
    std::vector<uint8_t> bytes = FullContainerImage().Write().bytes;
    auto reader = CreateImageReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    // Overwrites the buffer the reader was built from. A reader that only kept pointers into it
    // would now hand out zeros.
    std::fill(bytes.begin(), bytes.end(), 0);
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetUIFirmware), Area(1, 300, 0x10).content)
        << "the reader hands out its own copies";
}

TEST(ContainerReader, AZeroTopLevelOffsetEndsTheList) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 16, 0x01), Area(2, 16, 0x02)};
    WrittenContainerImage image = writer.Write();
    // Zero the first slot's successor: the UI configuration stays in the file
    // but is no longer listed.
    const uint32_t configOffset = image.OffsetOf(2);
    // The offset slots start behind the 16-byte file header and the 32-byte descriptor, at 48. The
    // second slot, which names the UI configuration, is therefore at 52.
    PutU32(image.bytes, 16 + 32 + 4, 0);
    FixChecksum(image.bytes);
    auto reader = Open(image.bytes);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetUIFirmware).size(), 16u);
    EXPECT_TRUE(Bytes(*reader, &OrvaneImageFileBase::GetUIConfig).empty());

    // Offsets after a zero are not read either.
    writer.topLevel = {Area(1, 16, 0x01), Area(2, 16, 0x02)};
    // The spare slot makes room for an offset behind the zero. The list container grows from 40 to
    // 44 bytes, but both round up to 48, so nothing behind it moves: id 2 stays at 112 and
    // configOffset, taken from the first image, is still right.
    writer.topSpareSlots = 1;
    image = writer.Write();
    PutU32(image.bytes, 16 + 32 + 4, 0);
    PutU32(image.bytes, 16 + 32 + 8, configOffset);
    FixChecksum(image.bytes);
    reader = Open(image.bytes);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_TRUE(Bytes(*reader, &OrvaneImageFileBase::GetUIConfig).empty());
}

// The content is just the four bytes 6, 1, 0, 0 with no child offsets behind them. That is a valid
// bootloader container: its sub-container list is empty and the version can still be read.
TEST(ContainerReader, BootloaderOfFourBytesHasOnlyItsVersion) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 8, 0), Bootloader(6, 1, {})};
    const auto bytes = writer.Write().bytes;
    OrvaneImageFileContainer reader(bytes.data(), bytes.size());
    ASSERT_TRUE(reader.IsValid());
    EXPECT_TRUE(reader.Image().bootloader.empty());
    const uint8_t* version = nullptr;
    EXPECT_EQ(reader.GetBootloaderVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version[0], 6);
}

// Getters for absent data must clear their outputs as well as report the absence, so the pointers
// and sizes start with junk values. The junk for the build id is 4, not 1, to keep the uint32_t
// pointer aligned.
TEST(ContainerReader, AbsentContainersAreNoneOrMinusOne) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 8, 0)};
    const auto bytes = writer.Write().bytes;
    auto reader = Open(bytes);
    ASSERT_TRUE(reader->IsValid());
    for (const auto& [getter, id] : SlotIds()) {
        if (id != 1) {
            EXPECT_TRUE(Bytes(*reader, getter).empty()) << id;
        }
    }
    const uint8_t* version = reinterpret_cast<const uint8_t*>(1);
    EXPECT_EQ(reader->GetBootloaderVersion(&version), -1);
    EXPECT_EQ(version, nullptr);
    const uint32_t* build = reinterpret_cast<const uint32_t*>(4);
    EXPECT_EQ(reader->GetBuildId(&build), -1);
    EXPECT_EQ(build, nullptr);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 5;
    EXPECT_EQ(reader->GetGeneralInformationHeader(&data, &size), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(reader->GetProductId(&data, &size), -1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(reader->GetRmiPageContentCount(), 0u);
    EXPECT_EQ(reader->GetPageRegisterListCount(), 0u);
}

// Each field is judged by whether its own bytes are there: the header takes bytes 0-3, the build
// id bytes 4-7 and the identifier bytes 8-23. Cut to 8 bytes, the container still gives the first
// two, and only the product id returns -1.
TEST(ContainerReader, ShortGeneralInformationLacksTheFieldsThatDoNotFit) {
    TestContainer info = GeneralInformation(1, 2, 77, "IDENTIFIER");
    info.content.resize(8);  // header and build id, no identifier
    ContainerImageWriter writer;
    writer.topLevel = {info};
    const auto bytes = writer.Write().bytes;
    auto reader = Open(bytes);
    ASSERT_TRUE(reader->IsValid());
    const uint32_t* build = nullptr;
    EXPECT_EQ(reader->GetBuildId(&build), 0);
    EXPECT_EQ(*build, 77u);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(reader->GetGeneralInformationHeader(&data, &size), 0);
    EXPECT_EQ(reader->GetProductId(&data, &size), -1);
}

// Id 17 stands both in the top level and in the bootloader, and the top-level one must win; id 5
// is found in the bootloader because the top level has none. Id 20 lies only among the pages, so
// GetContent20 finds nothing, yet the page lookup accepts it: that goes by the first content byte,
// here 9, and not by the container id.
TEST(ContainerReader, SearchesTheTopLevelFirstAndNeverThePageContents) {
    ContainerImageWriter writer;
    TestContainer pageLike;
    pageLike.id = 20;
    // A page needs 513 bytes for its number and 256 two-byte counts. With 600 bytes and all counts
    // zero it is long enough, and the page getter still returns the whole content, not just the
    // part in use.
    pageLike.content.assign(600, 0);
    pageLike.content[0] = 9;  // read as page 9, all counts zero
    writer.topLevel = {Area(17, 8, 0x11), Bootloader(7, 0, {Area(17, 8, 0x22), Area(5, 8, 0x33)}),
                       SelfDiscovery({PageContainer(0, {}), pageLike})};
    const auto bytes = writer.Write().bytes;
    auto reader = Open(bytes);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetContent17), Area(17, 8, 0x11).content);
    EXPECT_EQ(Bytes(*reader, &OrvaneImageFileBase::GetBootloaderConfig), Area(5, 8, 0x33).content);
    EXPECT_TRUE(Bytes(*reader, &OrvaneImageFileBase::GetContent20).empty());
    EXPECT_EQ(Page(*reader, 9).size(), 600u);
}

// The page count still includes all three containers, but both the lookup by number and the
// register list stop at the empty one. Page 2 behind it cannot be reached, and only page 0's
// single value is listed.
TEST(ContainerReader, AnEmptyPageContentEndsThePageWalk) {
    TestContainer empty;
    empty.id = 12;
    ContainerImageWriter writer;
    writer.topLevel = {SelfDiscovery({PageContainer(0, {{1, {5}}}), empty, PageContainer(2, {{1, {6}}})})};
    const auto bytes = writer.Write().bytes;
    auto reader = Open(bytes);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(reader->GetRmiPageContentCount(), 3u);
    EXPECT_FALSE(Page(*reader, 0).empty());
    EXPECT_TRUE(Page(*reader, 2).empty());
    EXPECT_EQ(PageRegisters(*reader), (std::vector<PageRegisterRow>{{0x0001, 0, 5}}));
}

TEST(ContainerReader, PageDefaultsWithoutABootloaderContainerAreRead) {
    // A listing of bootloader version 0 converts into such an image: its
    // register defaults are kept, not dropped with the missing bootloader.
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 8, 0), SelfDiscovery({PageContainer(3, {{4, {0x44}}})})};
    const auto bytes = writer.Write().bytes;
    auto reader = Open(bytes);
    ASSERT_TRUE(reader->IsValid());
    EXPECT_EQ(reader->GetRmiPageContentCount(), 1u);
    // Page 3 and register 4 make address 0x0304.
    EXPECT_EQ(PageRegisters(*reader), (std::vector<PageRegisterRow>{{0x0304, 0, 0x44}}));
}

TEST(ContainerReader, OddLengthFileLeavesItsLastByteOutsideTheChecksum) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 8, 0)};
    auto bytes = writer.Write().bytes;
    bytes.push_back(0);
    FixChecksum(bytes);
    // The image is 112 bytes long before the extra byte. The checksum covers whole 16-bit words
    // from byte 4, which are the 54 words up to byte 111, so changing byte 112 after FixChecksum
    // must not matter.
    bytes.back() = 0x5A;
    EXPECT_TRUE(Open(bytes)->IsValid());
}

// Each corrupt variant: no reader, for the reason given, and nothing read
// outside the bytes (AddressSanitizer watches the exact copy).
class CorruptContainerImage : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptContainerImage, HasNoReader) {
    WrittenContainerImage image = FullContainerImage().Write();
    GetParam().apply(image);
    // A vector that was shortened keeps its old capacity. Building a new one from the range leaves
    // no such slack behind the last byte, where a read past the end could go unnoticed.
    const std::vector<uint8_t> exact(image.bytes.begin(), image.bytes.end());
    EXPECT_EQ(CreateImageReader(exact.data(), exact.size()), nullptr);
    // The null from CreateImageReader does not say why. Building the container reader directly
    // gives access to the parse error, which must be the one the variant names.
    OrvaneImageFileContainer direct(exact.data(), exact.size());
    EXPECT_FALSE(direct.IsValid());
    EXPECT_EQ(direct.ParseError(), GetParam().why) << rovindel::ContainerParseErrorText(direct.ParseError());
    const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
    uint32_t size = 3;
    // A refused reader can still be called: getters give null and serializing returns -1, with no
    // partly parsed areas handed out.
    direct.GetUIFirmware(&data, &size);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(direct.SerializeImage(&data, &size), -1);
}

INSTANTIATE_TEST_SUITE_P(Variants, CorruptContainerImage, ::testing::ValuesIn(Corruptions()),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

}  // namespace
