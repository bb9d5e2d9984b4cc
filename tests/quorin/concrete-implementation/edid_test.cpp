/*
 * Tests the path from raw EDID bytes to displayed properties: decoding a block, collecting blocks
 * from a DRM class folder, and reading the manufacturer, product and serial properties from the
 * process-wide list. Folder trees are built on disk by DrmTree and filled with blocks from
 * BaseBlock, so no real monitor is needed. The list tests work on lists of their own, while the
 * property tests replace the shared instance and must leave it empty afterwards. Failures are
 * checked both as the remembered last error and as the exact log line.
 */
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "edid_fixture.h"
#include "kelvo/kelvo_test_env.h"
#include "platform/settings/registry.h"
#include "quorin/concrete-implementation/edid_properties.h"
#include "quorin/concrete-implementation/edidreader.h"

namespace edid_test {

using edidtest::BaseBlock;
using edidtest::DrmTree;
using edidtest::Monitor;

TEST(EdidBlock, DecodesTheVendorAndProductFields) {
    struct Case {
        // The first row traced: 0x4C 0x2D is read high byte first as 0x4C2D, whose three 5-bit
        // groups are 19, 1 and 13, and counted from '@' these give S, A, M. The product is low
        // byte first, 0x34 0x12 being 0x1234 or 4660. The serial is also low byte first,
        // 0x80000001, which is negative as a signed 32-bit number.
        std::vector<uint8_t> bytes8to15;
        const char* code;
        const char* text;
        uint16_t product;
        int32_t serial;
    } cases[] = {
        {{0x4C, 0x2D, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80}, "SAM", "SAM (0x4c 0x2d)", 4660, -2147483647},
        {{0x10, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, "DEL", "DEL (0x10 0xac)", 65535, 2147483647},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "@@@", "@@@ (0x00 0x00)", 0, 0},
    };
    for (const Case& c : cases) {
        // Bytes 0 to 7 stay zero, so these rows also show that the fields are decoded without a
        // valid EDID header.
        std::vector<uint8_t> data(16, 0);
        std::copy(c.bytes8to15.begin(), c.bytes8to15.end(), data.begin() + 8);
        const EdidBlock block = EdidBlock::FromBytes(data);
        EXPECT_EQ(EdidBlock::ManufacturerCode(block), c.code);
        EXPECT_EQ(EdidBlock::ManufacturerText(block), c.text);
        EXPECT_EQ(EdidBlock::ProductCode(block), c.product);
        EXPECT_EQ(EdidBlock::SerialNumber(block), c.serial);
    }

    // A built block says what its monitor was made with.
    Monitor dell;
    dell.manufacturer = "DEL";
    // A value above 0x7FFF, so a product code handled as a signed 16-bit number would come out
    // negative.
    dell.product = 0xA0C5;
    const EdidBlock block = EdidBlock::FromBytes(BaseBlock(dell));
    EXPECT_EQ(EdidBlock::ManufacturerCode(block), "DEL");
    EXPECT_EQ(EdidBlock::ProductCode(block), 0xA0C5);

    // Only what the data holds is copied; the rest of the 1024 bytes are zero.
    const std::vector<uint8_t> longer(2000, 0xEE);
    // The source is 2000 bytes long, so the copy has to stop at the block's own size; the last
    // byte being 0xEE shows that it also gets that far.
    EXPECT_EQ(EdidBlock::FromBytes(longer).bytes.back(), 0xEE);
    const std::vector<uint8_t> shortData(9, 0x11);
    const EdidBlock shortBlock = EdidBlock::FromBytes(shortData);
    // Nine bytes end at index 8, in the middle of the two manufacturer bytes: the first is copied
    // and the second stays zero.
    EXPECT_EQ(shortBlock.bytes[8], 0x11);
    EXPECT_EQ(shortBlock.bytes[9], 0x00);
}

// What one ReadAll over a tree finds: the first block's product code (or -1
// without blocks) and the last error.
struct Outcome {
    bool found;
    size_t blocks;
    // Wider than the 16-bit product code so that -1 can't be mistaken for a real one; product 0
    // does occur below.
    int32_t firstProduct;
    std::string lastError;
};

// Uses a new list for each call, so no block or error is left from an earlier read, and copies out
// the results before the list is destroyed.
Outcome ReadTree(const std::string& root) {
    EdidMonitorList list(root);
    const bool found = list.ReadAll();
    return {found, list.blocks.size(),
            list.blocks.empty() ? -1 : static_cast<int32_t>(EdidBlock::ProductCode(list.blocks.front())),
            list.lastError};
}

// The reader's log lines while it lives: severity letter, source file, text.
class CapturedLog : public google::LogSink {
  public:
    // glog keeps the plain pointer, so the sink has to be removed before the object dies and must
    // stay at one address. That is why copying is deleted.
    CapturedLog() { google::AddLogSink(this); }
    ~CapturedLog() override { google::RemoveLogSink(this); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    void send(google::LogSeverity severity, const char*, const char* baseFilename, int,
              const google::LogMessageTime&, const char* message, size_t length) override {
        // glog calls this on the thread that logs, so the lines are guarded by a mutex, and
        // Lines() returns a copy made under the same lock.
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(std::string(1, google::GetLogSeverityName(severity)[0]) + " " + baseFilename + " " +
                         std::string(message, length));
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

const std::string kRetrieveFailed =
    "Failed to retrieve EDID data from registry key for device information element at index ";

TEST(EdidMonitorList, FindsTheConnectedMonitorsInNameOrderAndRemembersFailures) {
    Monitor first;
    first.product = 1;
    Monitor second;
    second.product = 2;
    const std::vector<uint8_t> one = BaseBlock(first), two = BaseBlock(second);
    // The two sizes stand on either side of the limit: 1024 bytes are accepted and 1025 refused.
    const std::vector<uint8_t> empty, tooLong(1025, 0x20), exactlyMax(1024, 0x00);
    std::vector<uint8_t> badSum = BaseBlock(first);
    // Flipping all bits of the checksum byte makes it wrong, yet the row that uses this block
    // still expects it to be found: the reader doesn't judge the contents.
    badSum[127] ^= 0xFF;
    badSum[126] = 200;  // extensions the data does not hold
    // Twelve bytes end just after the product code in bytes 10 and 11, so the code can still be
    // compared although the rest of the block is absent.
    const std::vector<uint8_t> shortBlock(one.begin(), one.begin() + 12);

    // A failure's message is the reader's own words; its log line is those
    // words with " (error = N)", then the file that could not be read and why.
    struct Failure {
        std::string words;  // empty: no failure
        std::string file;   // in the tree
        std::string reason;
        int error = 0;
    };
    struct Case {
        const char* what;
        // Fills a tree that is new for each row. The lambdas refer to the blocks above, which
        // outlive the loop that calls them.
        std::function<void(DrmTree&)> build;
        Outcome expected;
        Failure failure;
    } cases[] = {
        {"no connector", [](DrmTree&) {}, {false, 0, -1, ""}, {}},
        {"disconnected only",
         [&](DrmTree& t) { t.Connector("card0-HDMI-A-1", "disconnected", &one); },
         {false, 0, -1, ""},
         {}},
        {"first by name",
         [&](DrmTree& t) {
             // The HDMI connector is created first and holds product 2, but product 1 is expected
             // in front because "card0-DP-1" sorts before "card0-HDMI-A-1".
             t.Connector("card0-HDMI-A-1", "connected", &two);
             t.Connector("card0-DP-1", "connected", &one);
         },
         {true, 2, 1, ""},
         {}},
        {"disconnected ones take no index",
         [&](DrmTree& t) {
             // DP-1 is skipped without being counted, so the empty file of DP-2 is reported at
             // index 0 and not 1. The failure doesn't end the search either: DP-3 is still found.
             t.Connector("card0-DP-1", "disconnected", nullptr);
             t.Connector("card0-DP-2", "connected", &empty);
             t.Connector("card0-DP-3", "connected", &two);
         },
         {true, 1, 2, ""},
         {kRetrieveFailed + "0", "card0-DP-2/edid", "is empty", ENODATA}},
        {"no edid file",
         [&](DrmTree& t) { t.Connector("card0-eDP-1", "connected", nullptr); },
         {false, 0, -1, ""},
         {"Failed to open registry key for device information element at index 0", "card0-eDP-1/edid",
          "No such file or directory", ENOENT}},
        {"longer than 1024 bytes",
         [&](DrmTree& t) {
             // The good block takes index 0 and the failure index 1, so one read can succeed and
             // still leave a last error.
             t.Connector("card0-DP-1", "connected", &one);
             t.Connector("card0-DP-2", "connected", &tooLong);
         },
         {true, 1, 1, ""},
         {kRetrieveFailed + "1", "card0-DP-2/edid", "is larger than 1024 bytes", EFBIG}},
        {"exactly 1024 bytes",
         [&](DrmTree& t) { t.Connector("card0-DP-1", "connected", &exactlyMax); },
         {true, 1, 0, ""},
         {}},
        {"bad checksum and extension count",
         [&](DrmTree& t) { t.Connector("card0-DP-1", "connected", &badSum); },
         {true, 1, 1, ""},
         {}},
        {"short block",
         [&](DrmTree& t) { t.Connector("card0-DP-1", "connected", &shortBlock); },
         {true, 1, 1, ""},
         {}},
        {"status that cannot be read",
         [&](DrmTree& t) {
             // Creates the connector folder and, in place of its status file, a folder of that
             // name. The connector is reported at index 0 even though its status is unknown, and
             // the next one is still read.
             std::filesystem::create_directories(t.Path("card0-DP-1/status"));
             t.Connector("card0-DP-2", "connected", &two);
         },
         {true, 1, 2, ""},
         {"Failed to get device information element at index 0", "card0-DP-1/status", "is a folder", EISDIR}},
        {"edid that cannot be read",
         [&](DrmTree& t) {
             // The null pointer keeps Connector from writing an edid file, which leaves the name
             // free for the folder made next.
             t.Connector("card0-DP-1", "connected", nullptr);
             std::filesystem::create_directories(t.Path("card0-DP-1/edid"));
         },
         {false, 0, -1, ""},
         {kRetrieveFailed + "0", "card0-DP-1/edid", "is a folder", EISDIR}},
        // Neither a FIFO nor a device blocks the reader or feeds it without end.
        {"status that is a FIFO",
         [&](DrmTree& t) {
             std::filesystem::create_directories(t.Path("card0-DP-1"));
             // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang
             // the test. A failed assertion here leaves only the lambda, not the whole test.
             ASSERT_EQ(mkfifo(t.Path("card0-DP-1/status").c_str(), 0600), 0);
             t.Connector("card0-DP-2", "connected", &two);
         },
         {true, 1, 2, ""},
         {"Failed to get device information element at index 0", "card0-DP-1/status",
          "is not a regular file", EINVAL}},
        {"edid that is a FIFO",
         [&](DrmTree& t) {
             t.Connector("card0-DP-1", "connected", nullptr);
             ASSERT_EQ(mkfifo(t.Path("card0-DP-1/edid").c_str(), 0600), 0);
         },
         {false, 0, -1, ""},
         {kRetrieveFailed + "0", "card0-DP-1/edid", "is not a regular file", EINVAL}},
        {"edid that links to an endless device",
         [&](DrmTree& t) {
             t.Connector("card0-DP-1", "connected", nullptr);
             // The check has to judge the link's target: reading /dev/zero never reaches an end of
             // file.
             std::filesystem::create_symlink("/dev/zero", t.Path("card0-DP-1/edid"));
         },
         {false, 0, -1, ""},
         {kRetrieveFailed + "0", "card0-DP-1/edid", "is not a regular file", EINVAL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrmTree tree;
        c.build(tree);
        // Created after the tree is built and just before the read, so that only lines logged
        // during the read are collected.
        CapturedLog log;
        const Outcome got = ReadTree(tree.root());
        EXPECT_EQ(got.found, c.expected.found);
        EXPECT_EQ(got.blocks, c.expected.blocks);
        EXPECT_EQ(got.firstProduct, c.expected.firstProduct);
        EXPECT_EQ(got.lastError, c.failure.words);
        const std::vector<std::string> lines = log.Lines();
        if (c.failure.words.empty()) {
            // The streamed text is evaluated only when the expectation fails, and then there is at
            // least one line, so front() is valid.
            EXPECT_TRUE(lines.empty()) << lines.front();
        } else {
            // Comparing whole vectors also requires that there is exactly one line, logged at INFO
            // severity even though it reports a failure.
            EXPECT_EQ(lines, std::vector<std::string>{"I edidreader.cpp " + c.failure.words + " (error = " +
                                                      std::to_string(c.failure.error) + "): \"" +
                                                      tree.Path(c.failure.file) + "\" can't be read: " +
                                                      c.failure.reason});
        }
    }
}

TEST(EdidMonitorList, AMissingClassFolderIsNoMonitorAndAnUnreadableOneAFailure) {
    DrmTree tree;
    // A class folder that doesn't exist leaves no error, unlike the plain file below, which exists
    // but can't be listed and so fails with ENOTDIR.
    EXPECT_EQ(ReadTree(tree.Path("absent")).lastError, "");
    testsupport::WriteWholeFile(tree.Path("plain-file"), "x");
    CapturedLog log;
    const Outcome notAFolder = ReadTree(tree.Path("plain-file"));
    EXPECT_FALSE(notAFolder.found);
    EXPECT_EQ(notAFolder.lastError, "Failed to get device information set of monitor");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"I edidreader.cpp Failed to get device information set of "
                                                    "monitor (error = " + std::to_string(ENOTDIR) + "): \"" +
                                                    tree.Path("plain-file") + "\" can't be read: Not a directory"});
}

TEST(EdidMonitorList, ItsRootIsASetting) {
    testsupport::TempFolder home("quorin-registry");
    // The setting is written and read while this variable names a file in the temporary folder.
    // The folder is declared first, so it is destroyed after the variable's guard.
    kelvotest::ScopedEnv registry("ORVANE_REGISTRY", home / "registry.ini");
    Monitor monitor;
    monitor.product = 77;
    const std::vector<uint8_t> block = BaseBlock(monitor);
    DrmTree tree;
    tree.Connector("card1-DP-1", "connected", &block);
    ASSERT_TRUE(platform::RegistryWriteText(EdidMonitorList::kSettingKey, EdidMonitorList::kRootSetting, tree.root()));
    EdidMonitorList list = EdidMonitorList::FromSetting();
    // Must be an assertion that ends the test, because front() on an empty list is undefined.
    ASSERT_TRUE(list.ReadAll());
    EXPECT_EQ(EdidBlock::ProductCode(list.blocks.front()), 77);

    // Names a second file that the test never writes, so the setting is absent and the default
    // root applies. This guard is destroyed before the one above, so the two changes are undone in
    // reverse order.
    kelvotest::ScopedEnv noSetting("ORVANE_REGISTRY", home / "other.ini");
    EXPECT_EQ(EdidMonitorList::FromSetting().root(), "/sys/class/drm");
}

// The properties read the process-wide list; each test gives it a fresh tree.
class EdidProperties : public ::testing::Test {
  protected:
    // Replacing the whole list drops the blocks and the last error along with the old root, so the
    // next property read starts from nothing.
    void Use(const std::string& root) { EdidMonitorList::Instance() = EdidMonitorList(root); }
    // The instance outlives the fixture and its tree. Without this step a later test in the same
    // process would still find this test's monitors.
    void TearDown() override { EdidMonitorList::Instance() = EdidMonitorList(tree.Path("absent")); }

    DrmTree tree;
    quorin::EdidManufacturerID manufacturer;
    quorin::EdidProductCode product;
    quorin::EdidSerialNumber serial;
};

TEST_F(EdidProperties, DescribeTheFirstMonitorAndIgnoreTheDevice) {
    Monitor monitor;  // SAM, 0x1234, serial 0x80000001
    const std::vector<uint8_t> first = BaseBlock(monitor);
    // The first block is already built, so the change affects only the second, and a property that
    // took the wrong monitor would show DEL.
    monitor.manufacturer = "DEL";
    const std::vector<uint8_t> second = BaseBlock(monitor);
    tree.Connector("card0-DP-1", "connected", &first);
    tree.Connector("card0-DP-2", "connected", &second);
    Use(tree.root());

    struct Case {
        quorin::Property* property;
        const char* text;
    } cases[] = {
        {&manufacturer, "SAM (0x4c 0x2d)"},
        {&product, "4660"},
        {&serial, "-2147483647 (0x80000001)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property->name);
        // Null is passed for both the device and the function map: these properties get their
        // values from the list alone.
        const Result read = c.property->Read(nullptr, nullptr);
        EXPECT_TRUE(read.ok()) << read.message;
        EXPECT_TRUE(c.property->IsRetrieved());
        EXPECT_EQ(c.property->GetText(), c.text);
    }
    // The typed value is the bare code, while the text adds the two raw bytes. The pointer has to
    // be checked before it is dereferenced.
    ASSERT_NE(manufacturer.GetString(), nullptr);
    EXPECT_EQ(*manufacturer.GetString(), "SAM");
    EXPECT_EQ(product.GetInt(), 4660);
    EXPECT_EQ(serial.GetInt(), -2147483647);

    // Once found, the monitors are not read again.
    std::filesystem::remove_all(tree.Path("card0-DP-1"));
    EXPECT_TRUE(product.Read(nullptr, nullptr).ok());
    // A second read of the tree would find only DP-2 and give 1, so a size of 2 shows that the
    // list was kept.
    EXPECT_EQ(EdidMonitorList::Instance().blocks.size(), 2u);
}

TEST_F(EdidProperties, WithoutAMonitorTheyFailWithTheLastErrorOrNotAvailableAndReadAgainLater) {
    Use(tree.root());
    // The tree has no connectors, so the read fails without leaving a last error, and the text
    // falls back to a general message.
    const Result none = product.Read(nullptr, nullptr);
    EXPECT_EQ(none.code, 1000);
    EXPECT_STREQ(none.message, "property value is not retrieved");
    EXPECT_EQ(product.GetText(), "EDID is not available");
    EXPECT_FALSE(product.IsRetrieved());

    const std::vector<uint8_t> empty;
    tree.Connector("card0-DP-1", "connected", &empty);
    const std::string emptyFailure = kRetrieveFailed + "0";
    // A list without blocks is read again at the next property read, which is how the connector
    // added just above gets noticed. Now there is a last error, and it becomes the text.
    EXPECT_EQ(serial.Read(nullptr, nullptr).code, 1000);
    EXPECT_EQ(serial.GetText(), emptyFailure);

    // A good monitor appearing later is found; the earlier failure stays
    // remembered but is not shown.
    const std::vector<uint8_t> good = BaseBlock(Monitor{});
    // DP-1 stays in place with its empty file, so the next read meets the same failure at index 0
    // before it reaches this good block.
    tree.Connector("card0-DP-2", "connected", &good);
    EXPECT_TRUE(manufacturer.Read(nullptr, nullptr).ok());
    EXPECT_EQ(manufacturer.GetText(), "SAM (0x4c 0x2d)");
    EXPECT_EQ(EdidMonitorList::Instance().lastError, emptyFailure);
}

}  // namespace
