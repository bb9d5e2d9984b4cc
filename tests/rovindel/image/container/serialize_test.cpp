/*
 * Parses container images, writes them out again with the reader's serializer and checks the
 * result byte for byte or container by container. CapturedReader holds the source bytes, the
 * reader and the text it prints. Replacements are queued with ReplaceContent and take effect only
 * in the next serialization, which leaves the parsed lists alone. Written bytes are usually parsed
 * again by a second reader, because the rule under test is that whatever the serializer writes
 * must read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/sample_images.h"
#include "rovindel/engine/routines.h"
#include "rovindel/image/container/reader.h"

namespace serialize_test {

using namespace imagetest;
using rovindel::ContainerEntry;
using rovindel::ContainerList;
using rovindel::OrvaneImageFileBase;
using rovindel::OrvaneImageFileContainer;

// A reader whose text lines are captured.
struct CapturedReader {
    explicit CapturedReader(const std::vector<uint8_t>& bytes) : source(bytes), reader(source.data(), source.size()) {
        // The sink captures this, so a CapturedReader must stay where it was built: a copy's
        // reader would go on printing into the old object.
        reader.SetTextSink([this](const std::string& text) { printed += text; });
    }
    // Copies the bytes out, because the pointer refers to a buffer of the reader that the next
    // serialization replaces.
    std::vector<uint8_t> SerializeOk() {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(reader.SerializeImage(&data, &size), 0);
        return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
    }
    // Must stay declared before reader: members are initialized in declaration order, and reader
    // is built from this copy's data.
    std::vector<uint8_t> source;
    OrvaneImageFileContainer reader;
    std::string printed;
};

// What a container is, wherever it lies in the file.
struct Seen {
    uint16_t id;
    std::vector<uint8_t> flagAndReserved;  // descriptor bytes 6-15
    std::vector<uint8_t> extra;
    std::vector<uint8_t> content;          // list containers: without their offsets
    bool operator==(const Seen&) const = default;
};

// Reduces each entry to what must survive rewriting. The checksum in descriptor bytes 0-3 and the
// sizes and offsets from byte 16 on are left out, since they change when containers move or their
// child offsets do.
std::vector<Seen> Describe(const ContainerList& list) {
    std::vector<Seen> seen;
    for (const ContainerEntry& entry : list) {
        Seen s{entry.Id(), {entry.descriptor.bytes.begin() + 6, entry.descriptor.bytes.begin() + 16}, entry.extra,
               entry.content->Bytes()};
        // The contents of ids 0 and 11 are nothing but child offsets, which differ between
        // layouts. The children themselves are compared through their own lists.
        if (entry.Id() == 0 || entry.Id() == 11) s.content.clear();
        // Keeps the four version bytes and drops the child offsets behind them. The minimum stops
        // resize from padding a shorter content with zeros.
        if (entry.Id() == 3) s.content.resize(std::min<size_t>(s.content.size(), 4));
        seen.push_back(s);
    }
    return seen;
}

// Same containers in each list, the first level compared by id order as the
// serializer moves the bootloader and self-discovery containers last.
void ExpectSameContainers(const rovindel::ContainerImage& a, const rovindel::ContainerImage& b) {
    // The sort is stable, so containers that share an id keep their order and a swap between them
    // would still be noticed.
    auto byId = [](std::vector<Seen> seen) {
        std::stable_sort(seen.begin(), seen.end(), [](const Seen& x, const Seen& y) { return x.id < y.id; });
        return seen;
    };
    EXPECT_EQ(byId(Describe(a.topLevel)), byId(Describe(b.topLevel)));
    // Sub-containers and pages are compared in list order, without sorting, because the serializer
    // must not reorder them.
    EXPECT_EQ(Describe(a.bootloader), Describe(b.bootloader));
    EXPECT_EQ(Describe(a.pageContents), Describe(b.pageContents));
    EXPECT_EQ(a.pageRegisters.size(), b.pageRegisters.size());
}

// Equality is possible here because the sample already has the serializer's layout: parents before
// children, with the bootloader and self-discovery last.
TEST(ContainerSerialize, AnImageInTheSerializerLayoutIsWrittenByteForByte) {
    ContainerImageWriter writer = FullContainerImage();
    // The fourth value lands on file byte 7, which the writer overwrites with 0x10, so it may as
    // well be zero.
    writer.headerBytes = {0xA1, 0xA2, 0xA3, 0x00, 0xB1, 0xB2, 0xB3, 0xB4};  // bytes 4-11 travel along
    const WrittenContainerImage image = writer.Write();
    CapturedReader captured(image.bytes);
    ASSERT_TRUE(captured.reader.IsValid());
    EXPECT_EQ(captured.SerializeOk(), image.bytes);

    std::string expected;
    for (const auto& [id, offset] : image.placed) {
        // The serializer prints no line for the list containers 0, 3 and 11, nor for the
        // bootloader's sub-containers 4, 17, 14 and 6, nor for the pages. The first line expected
        // is "container id 1, offset 112", the second "container id 2, offset 448".
        if (id == 0 || id == 3 || id == 11 || id == 4 || id == 17 || id == 14 || id == 6 || id == 12) continue;
        expected += "container id " + std::to_string(id) + ", offset " + std::to_string(offset) + "\n";
    }
    EXPECT_EQ(captured.printed, expected);
}

TEST(ContainerSerialize, ParseWriteParseKeepsTheContainersAndWritesTheSameBytesAgain) {
    // The listing converter's layout: children before parents, the bootloader
    // early in the top level, spare slots at the end of the top-level list.
    ContainerImageWriter writer = FullContainerImage();
    writer.placement = Placement::kChildrenFirst;
    // The sample has 15 first-level containers with the bootloader at index 13, so this moves the
    // bootloader and self-discovery to the front.
    std::rotate(writer.topLevel.begin(), writer.topLevel.begin() + 13, writer.topLevel.end());
    writer.topSpareSlots = 2;
    const WrittenContainerImage image = writer.Write();
    CapturedReader first(image.bytes);
    ASSERT_TRUE(first.reader.IsValid());
    const std::vector<uint8_t> written = first.SerializeOk();
    EXPECT_NE(written, image.bytes) << "the layout changes";

    CapturedReader second(written);
    ASSERT_TRUE(second.reader.IsValid());
    ExpectSameContainers(first.reader.Image(), second.reader.Image());
    // One pass brings the image into the serializer's layout, so a second pass must change
    // nothing.
    EXPECT_EQ(second.SerializeOk(), written);
    // The file checksum leaves out its own four bytes and counts 16-bit words from byte 4.
    EXPECT_EQ(rovindel::ReadU32(written.data()), WriterFletcher32(written.data() + 4, (written.size() - 4) / 2));
    EXPECT_EQ(rovindel::ReadU32(written.data() + 12), 16u);

    // Every descriptor's checksum is that of its content alone.
    for (const ContainerList* list : {&second.reader.Image().topLevel, &second.reader.Image().bootloader,
                                      &second.reader.Image().pageContents}) {
        for (const ContainerEntry& entry : *list) {
            // ContentFletcher pads an odd content with one zero byte, which the 41-byte UI
            // configuration needs.
            EXPECT_EQ(entry.descriptor.Checksum(), ContentFletcher(entry.content->Bytes())) << entry.Id();
        }
    }
}

TEST(ContainerSerialize, TheHeaderOffsetOfTheRewrittenFileIsSixteen) {
    // A source whose top-level container is not at 16: moved there.
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 20, 1)};
    WrittenContainerImage image = writer.Write();
    // Keeps the file header and leaves a gap of zeros up to 64, so all that used to start at 16
    // moves by 48 bytes.
    std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 16);
    bytes.resize(64, 0);
    // Top-level container copied to 64 with its one slot still right.
    std::vector<uint8_t> moved(image.bytes.begin() + 16, image.bytes.end());
    bytes.insert(bytes.end(), moved.begin(), moved.end());
    // Each absolute offset has to follow the move of 48: the header now points to 64, the
    // top-level content lies at 64 + 32 = 96, its slot names the area container at 64 + 48 = 112,
    // and that container's content offset goes from 96 to 144.
    PutU32(bytes, 12, 64);
    PutU32(bytes, 64 + 28, 64 + 32);
    PutU32(bytes, 64 + 32, image.OffsetOf(1) + 48);
    PutU32(bytes, image.OffsetOf(1) + 48 + 28, rovindel::ReadU32(&bytes[image.OffsetOf(1) + 48 + 28]) + 48);
    FixChecksum(bytes);
    CapturedReader captured(bytes);
    ASSERT_TRUE(captured.reader.IsValid()) << rovindel::ContainerParseErrorText(captured.reader.ParseError());
    const std::vector<uint8_t> written = captured.SerializeOk();
    // The gap is gone and the result equals the image before the move.
    EXPECT_EQ(written, image.bytes);
}

// Both shapes must be written without an empty bootloader or self-discovery container being added:
// first pages without a bootloader, then neither of the two.
TEST(ContainerSerialize, ImagesWithoutBootloaderOrSelfDiscoveryAreWritten) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 8, 0), SelfDiscovery({PageContainer(2, {{0, {9}}})})};
    const auto withPages = writer.Write().bytes;
    CapturedReader pages(withPages);
    EXPECT_EQ(pages.SerializeOk(), withPages);

    writer.topLevel = {Area(2, 5, 0)};
    const auto plain = writer.Write().bytes;
    CapturedReader only(plain);
    EXPECT_EQ(only.SerializeOk(), plain);
}

TEST(ContainerSerialize, ReplacingGlobalParametersReplacesEveryContainerOfThatId) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(17, 8, 0x11), Area(1, 8, 0x01), Bootloader(7, 0, {Area(17, 12, 0x22), Area(4, 4, 0x44)})};
    const auto bytes = writer.Write().bytes;
    CapturedReader captured(bytes);
    const std::vector<uint8_t> first = {1, 2, 3};
    const std::vector<uint8_t> last = {9, 8, 7, 6, 5};
    // Both calls return 0 because queuing a second replacement for the same id is allowed; which
    // one counts is settled when the image is written.
    EXPECT_EQ(captured.reader.ReplaceContent(3, first.data(), 3), 0);
    EXPECT_EQ(captured.reader.ReplaceContent(12, last.data(), 5), 0) << "types 3, 9 and 12 all name id 17";
    const std::vector<uint8_t> written = captured.SerializeOk();
    // A successful serialization uses up the queue, which is why the last check of this test gets
    // the original bytes back.
    EXPECT_TRUE(captured.reader.QueuedReplacements().empty());

    OrvaneImageFileContainer again(written.data(), written.size());
    ASSERT_TRUE(again.IsValid());
    // Entry 0 of topLevel is the top-level container itself, so index 1 is the first container
    // listed in it, here id 17.
    EXPECT_EQ(again.Image().topLevel[1].content->Bytes(), last) << "the last queued wins";
    EXPECT_EQ(again.Image().bootloader[0].content->Bytes(), last);
    EXPECT_EQ(again.Image().bootloader[1].content->Bytes(), Area(4, 4, 0x44).content);
    // Replacement descriptors hold only the id.
    EXPECT_EQ(again.Image().bootloader[0].descriptor.Flag(), 0);

    // The parsed lists are untouched: the next serialization writes the image as parsed.
    EXPECT_EQ(captured.SerializeOk(), bytes);
}

// The call is accepted although no container has id 17, and the serializer does not add one: a
// replacement never creates a container.
TEST(ContainerSerialize, AReplacementForAnAbsentIdChangesNothing) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 8, 0x01)};
    const auto bytes = writer.Write().bytes;
    CapturedReader captured(bytes);
    EXPECT_EQ(captured.reader.ReplaceContent(3, nullptr, 16), 0);
    EXPECT_EQ(captured.SerializeOk(), bytes);
}

TEST(ContainerSerialize, EachAreaTypeReplacesItsContainer) {
    // Area type -> container id; type 2 (the bootloader container) is refused.
    const std::vector<std::pair<int, uint16_t>> types = {{0, 1},  {1, 2},  {3, 17},  {4, 6},   {5, 16},  {6, 8},
                                                         {7, 9},  {8, 10}, {9, 17},  {10, 15}, {11, 16}, {12, 17},
                                                         {13, 18}, {14, 19}, {15, 20}, {16, 21}};
    const auto bytes = FullContainerImage().Write().bytes;
    for (const auto& [type, id] : types) {
        CapturedReader captured(bytes);
        // 33 bytes are odd and not a multiple of 16, so both the checksum padding and the
        // alignment of the containers behind are put to use. The fill differs for each type.
        const std::vector<uint8_t> fresh(33, static_cast<uint8_t>(0x5A + type));
        ASSERT_EQ(captured.reader.ReplaceContent(type, fresh.data(), 33), 0) << type;
        const auto written = captured.SerializeOk();
        OrvaneImageFileContainer again(written.data(), written.size());
        ASSERT_TRUE(again.IsValid()) << type;
        // Find has to look in the bootloader's list as well, since ids 17 and 6 are found only
        // there in this image.
        const ContainerEntry* entry = again.Image().Find(id);
        ASSERT_NE(entry, nullptr) << type;
        EXPECT_EQ(entry->content->Bytes(), fresh) << "type " << type << " id " << id;
    }

    CapturedReader zeros(bytes);
    // A null pointer with a length is a valid request and gives that many zero bytes.
    ASSERT_EQ(zeros.reader.ReplaceContent(6, nullptr, 10), 0);
    const auto written = zeros.SerializeOk();
    OrvaneImageFileContainer again(written.data(), written.size());
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    again.GetGuestCode(&data, &size);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), std::vector<uint8_t>(10, 0)) << "no data gives zeros";
}

// The printed text is compared whole, including the leading space of the first message, so
// changing a message breaks this test.
TEST(ContainerSerialize, RefusedReplacementsSayWhy) {
    const auto bytes = FullContainerImage().Write().bytes;
    CapturedReader captured(bytes);
    const uint8_t data[4] = {};
    EXPECT_EQ(captured.reader.ReplaceContent(2, data, 4), -1);
    EXPECT_EQ(captured.printed, " Container list are not allowed to be modified.\n");
    // Valid types run from 0 to 16, so -1 and 17 are the nearest values outside. The text is
    // cleared each time because the sink only appends.
    for (int type : {-1, 17, 100}) {
        captured.printed.clear();
        EXPECT_EQ(captured.reader.ReplaceContent(type, data, 4), -1) << type;
        EXPECT_EQ(captured.printed, "Unsupported image file container type\n");
    }
    EXPECT_TRUE(captured.reader.QueuedReplacements().empty());
}

TEST(ContainerSerialize, TheNextSerializationReplacesTheBuffer) {
    const auto bytes = FullContainerImage().Write().bytes;
    CapturedReader captured(bytes);
    // Serialize returns bytes the caller owns, while SerializeImage lends a pointer into the
    // reader. Both must give the same image, one after the other on the same reader.
    auto owned = captured.reader.Serialize();
    ASSERT_TRUE(owned.has_value());
    EXPECT_EQ(*owned, bytes) << "the owning form gives the same bytes";
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(captured.reader.SerializeImage(&data, &size), 0);
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), bytes);
}

// Whatever one content is replaced with, the writer and the reader agree: the
// written image reads back and writes again byte for byte, or the writer
// refuses it and says why.
TEST(ContainerSerialize, EveryReplacementReadsBackOrIsRefusedWithItsReason) {
    const auto bytes = FullContainerImage().Write().bytes;
    for (int type = 0; type < 18; ++type) {
        // The lengths lie around the 4-byte offset slot and the 16-byte boundary, with zero and a
        // longer content at the ends.
        for (uint32_t length : {0u, 1u, 2u, 3u, 4u, 5u, 15u, 16u, 17u, 33u, 96u}) {
            CapturedReader captured(bytes);
            std::vector<uint8_t> fresh(length);
            for (uint32_t i = 0; i < length; ++i) fresh[i] = static_cast<uint8_t>(i * 37 + type);
            // The result is ignored on purpose: types 2 and 17 are refused, nothing is queued, and
            // the image is then written as it was parsed.
            captured.reader.ReplaceContent(type, fresh.data(), length);
            auto written = captured.reader.Serialize();
            // A refusal is accepted only if its message was printed; an empty result without a
            // reason fails.
            if (!written) {
                EXPECT_NE(captured.printed.find("The image is not written: it would not read back ("), std::string::npos)
                    << "type " << type << " length " << length << ": " << captured.printed;
                continue;
            }
            OrvaneImageFileContainer again(written->data(), written->size());
            ASSERT_TRUE(again.IsValid()) << "type " << type << " length " << length << ": "
                                         << rovindel::ContainerParseErrorText(again.ParseError());
            auto second = again.Serialize();
            ASSERT_TRUE(second.has_value()) << "type " << type << " length " << length;
            EXPECT_EQ(*second, *written) << "type " << type << " length " << length;
        }
    }
}

// Page defaults filed under the global parameters' id: replacing those with a
// few bytes would write page defaults that run past their container. The
// writer refuses, naming the reader's reason, and the queued replacement stays.
TEST(ContainerSerialize, AReplacementTheReaderWouldRefuseIsNotWritten) {
    ContainerImageWriter writer;
    TestContainer page = PageContainer(0, {{3, {0x33}}});
    // Replacements go by container id wherever the container lies, so this page is hit together
    // with the top-level id 17. The reader still treats it as a page because it is a child of
    // self-discovery.
    page.id = 17;
    writer.topLevel = {Area(1, 8, 0x01), Area(17, 8, 0x11), SelfDiscovery({page})};
    const auto bytes = writer.Write().bytes;
    CapturedReader captured(bytes);
    ASSERT_TRUE(captured.reader.IsValid());
    // Five bytes cannot hold the 513 that a page number and its 256 counts take up.
    const std::vector<uint8_t> few = {1, 2, 3, 4, 5};
    // Queuing succeeds, because the length is not judged here. The conflict comes up only when
    // Serialize checks the finished image.
    ASSERT_EQ(captured.reader.ReplaceContent(3, few.data(), 5), 0);
    EXPECT_FALSE(captured.reader.Serialize().has_value());
    EXPECT_NE(captured.printed.find("The image is not written: it would not read back (RMI page defaults run past "
                                    "their container)\n"),
              std::string::npos)
        << captured.printed;
    EXPECT_FALSE(captured.reader.QueuedReplacements().empty());
}

}  // namespace
