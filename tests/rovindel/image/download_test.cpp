/*
 * Exercises the image download client end to end by running a loopback HTTP server and checking
 * the load result, the recorded error and the notice. Server, time-outs, size limit and digests
 * reach the client as registry values, so a test writes its settings before it calls Download.
 * FlatImage builds the bytes that the server sends or that a local file holds, and those bytes
 * then pass through the transfer checks and the image parser. A failure during the transfer shows
 * as 75 and one in the parser as 30. The last two tests call the digest and URL functions
 * directly, without a server.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_file_fixture.h"
#include "loopback_http_server.h"
#include "platform/settings/registry.h"
#include "rovindel/image/download.h"
#include "rovindel/image/download_settings.h"
#include "rovindel/image/sha256.h"
#include "support/closed_port.h"

namespace download_test {

using imagetest::FlatImage;
using imagetest::HttpReply;
using imagetest::LoopbackHttpServer;
using Kind = imagetest::HttpReply::Kind;

constexpr const char* kKey = "Software\\Orvane\\Rovindel";
// Values under this key are named by build number and hold the expected SHA-256 of that build's
// whole response body as hex text.
constexpr const char* kDigests = "Software\\Orvane\\Rovindel\\ImageDigests";

// The iterator range keeps zero bytes, which image headers are full of; building the string from a
// plain char pointer would stop at the first one.
std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives two lower-case digits per byte, high nibble first, so 0xBA becomes "ba" and a digest
// becomes 64 characters.
std::string Hex(const rovindel::Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Downloads through a registry of the test's own, with short time-outs and no
// proxy between the client and the loopback server.
class DownloadTest : public imagetest::ImageFileTest {
  protected:
    void SetUp() override {
        ImageFileTest::SetUp();
        // Must come before the registry writes below, so that they land in this test's own file.
        setenv("ORVANE_REGISTRY", registry_.c_str(), 1);
        // Programs differ in which spelling they read, so both are set; "*" exempts every host
        // from proxying.
        setenv("no_proxy", "*", 1);
        setenv("NO_PROXY", "*", 1);
        platform::RegistryWriteDword(kKey, "ImageConnectTimeoutMs", 2000);
        platform::RegistryWriteDword(kKey, "ImageDownloadTimeoutMs", 1500);
    }
    void TearDown() override { unsetenv("ORVANE_REGISTRY"); }

    void UseServer(const std::string& server) { platform::RegistryWriteText(kKey, "ImageServer", server); }

    // Source type 1 makes the file name a build number to fetch instead of a path. The result is 0
    // on success, otherwise the error code that is also recorded for LastCode.
    uint32_t Download(const std::string& build) {
        file_.SetSourceType(1);
        file_.SetFileName(build);
        return file_.LoadImage();
    }

    // Checks the recorded error and also that no image is left behind: version 255 and a null area
    // 0. After an earlier successful load in the same test, this proves that the failed load
    // dropped the old image.
    void ExpectFailure(uint32_t code, const std::string& text) {
        EXPECT_EQ(LastCode(), code);
        EXPECT_EQ(LastText(), text);
        EXPECT_EQ(file_.imageVersion, 255);
        EXPECT_EQ(file_.GetArea(0).data, nullptr);
    }

    // Initialised after the base class is constructed, so folder_ already exists when the path is
    // built.
    std::string registry_ = folder_ / "registry.ini";
};

TEST_F(DownloadTest, FetchesTheBuildsImage) {
    FlatImage image;
    image.buildId = 1527000;
    LoopbackHttpServer server({Kind::Whole, 200, AsText(image.Write())});
    // Port 0 means the server did not come up, and the later failures would then be misleading.
    ASSERT_NE(server.port(), 0);
    UseServer("http://" + server.HostAndPort());

    ASSERT_EQ(Download("1527000"), 0u) << LastText();
    EXPECT_EQ(file_.buildId, 1527000u);
    // Plain http and no digest for the build: nothing vouches for the image.
    EXPECT_EQ(file_.downloadNotice, rovindel::kNotAuthenticatedText);
    EXPECT_EQ(file_.GetArea(0).size, image.firmware.size());
    // The protocol follows from the "I2C" tag that FlatImage puts in its UI descriptor by default.
    EXPECT_EQ(file_.uiCommunication->protocol, rovindel::kProtocolI2c);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind with position 0 can only match at the very start, so a result of 0 means the request
    // begins with this line.
    EXPECT_EQ(requests[0].rfind("GET /moraine/getimg.py?moraineID=1527000 HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: HexFile class\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
}

TEST_F(DownloadTest, RequestPathAndSchemeComeFromTheSettings) {
    FlatImage image;
    LoopbackHttpServer server({Kind::Whole, 200, AsText(image.Write())});
    // The trailing slash must not be doubled when the path, which has its own leading slash, is
    // appended.
    UseServer("http://" + server.HostAndPort() + "/");
    platform::RegistryWriteText(kKey, "ImageRequestPath", "/images/get?build=");
    // The image still carries build id 1527000, so this also shows that a download is not refused
    // when its id differs from the number requested.
    ASSERT_EQ(Download("42"), 0u) << LastText();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET /images/get?build=42 HTTP/1.1\r\n", 0), 0u);
}

TEST_F(DownloadTest, BigImageArrivesWhole) {
    FlatImage image;
    image.firmware.assign(3 * 1024 * 1024, 0);
    // The i * 7 part repeats every 256 bytes, and the shifted part adds one per 4096-byte block.
    // Byte 0 is 0 but byte 4096 is 1, so a lost or swapped neighbouring block changes the
    // comparison.
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    LoopbackHttpServer server({Kind::Whole, 200, AsText(image.Write())});
    UseServer("http://" + server.HostAndPort());
    // Replaces the 1500 ms from SetUp, which is meant for stalled replies and could be too tight
    // for 3 MiB on a slow machine.
    platform::RegistryWriteDword(kKey, "ImageDownloadTimeoutMs", 20000);
    ASSERT_EQ(Download("7"), 0u) << LastText();
    const auto firmware = file_.GetArea(0);
    ASSERT_EQ(firmware.size, image.firmware.size());
    EXPECT_EQ(std::vector<uint8_t>(firmware.data, firmware.data + firmware.size), image.firmware);
}

TEST_F(DownloadTest, BodyOverTheSizeLimitIsRefused) {
    FlatImage image;
    image.firmware.assign(300 * 1024, 0x11);
    LoopbackHttpServer server({Kind::Whole, 200, AsText(image.Write())});
    UseServer("http://" + server.HostAndPort());
    // The body is 256 header + 307200 firmware + 32 configuration + 256 page map = 307744 bytes,
    // above the limit of 262144.
    platform::RegistryWriteDword(kKey, "ImageMaxSize", 256 * 1024);
    EXPECT_EQ(Download("7"), 75u);
    ExpectFailure(75, "Failed to download the file (the image is larger than the size limit)");
}

// The size limit also caps local files: an image within it loads, a larger
// file is taken for a listing (up to four bytes per image byte) and refused
// past that before it is read.
TEST_F(DownloadTest, TheSizeLimitAlsoCapsLocalFiles) {
    platform::RegistryWriteDword(kKey, "ImageMaxSize", 4096);
    FlatImage small;
    small.firmware.assign(1024, 0x5A);
    const auto fits = small.Write();
    ASSERT_LE(fits.size(), 4096u);
    ASSERT_EQ(LoadFile(WriteFile("fits.img", fits)), 0u) << LastText();
    EXPECT_EQ(file_.GetArea(0).size, 1024u);

    FlatImage large;
    // The file is 8736 bytes: over the 4096 limit for an image but under 4 * 4096 = 16384, so it
    // is read as a listing and fails to parse.
    large.firmware.assign(8 * 1024, 0x5A);
    const std::string over = WriteFile("over.img", large.Write());
    EXPECT_EQ(LoadFile(over), 30u);
    ExpectFailure(30, "Unable to parse file " + over + "\n");

    // Now 21024 bytes, past the 16384 allowed even for a listing, so the error is about opening
    // and not parsing.
    large.firmware.assign(20 * 1024, 0x5A);
    const std::string huge = WriteFile("huge.img", large.Write());
    EXPECT_EQ(LoadFile(huge), 30u);
    ExpectFailure(30, "Unable to open file " + huge + ": it is larger than 16384 bytes\n");
}

// One row of the failure table. The code defaults to 75, so only rows whose body reaches the
// parser spell out 30.
struct FailureCase {
    const char* name;
    HttpReply reply;
    const char* text;
    uint32_t code = 75;
};

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// A transfer that fails is 75; a body that arrived but is no image is a file
// that does not parse, 30.
TEST_P(DownloadFailureTest, GivesItsErrorWithItsText) {
    const FailureCase& c = GetParam();
    HttpReply reply = c.reply;
    // "<image>" in the table stands for a complete valid image, so the cut and stalled rows fail
    // because of the transfer and not the content.
    if (reply.body == "<image>") reply.body = AsText(FlatImage().Write());
    LoopbackHttpServer server(reply);
    ASSERT_NE(server.port(), 0);
    UseServer("http://" + server.HostAndPort());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download("1527000"), c.code);
    ExpectFailure(c.code, c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "time-outs bound every wait";
}

// With a declared length, a cut body is known to be short and the transfer fails with 75. Without
// one, the closed connection looks like a normal end, so the partial image reaches the parser and
// gives 30. The row name becomes the test name suffix, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Server, DownloadFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", {Kind::Whole, 404, "no such build"}, "HTTP error = 404"},
        FailureCase{"ServerError", {Kind::Whole, 500, ""}, "HTTP error = 500"},
        FailureCase{"NotAnImage", {Kind::Whole, 200, std::string(600, '<')}, "Unable to parse file 1527000\n", 30},
        FailureCase{"ShortBody", {Kind::Whole, 200, "tiny"}, "Unable to parse file 1527000\n", 30},
        FailureCase{"Truncated", {Kind::CutShort, 200, "<image>"}, "Failed to download the file"},
        FailureCase{"TruncatedWithoutLength", {Kind::CutNoLength, 200, "<image>"}, "Unable to parse file 1527000\n",
                    30},
        FailureCase{"StalledInBody", {Kind::StallInBody, 200, "<image>"}, "Failed to download the file"},
        FailureCase{"StalledBeforeAnswer", {Kind::StallBefore, 200, ""},
                    "Internet connection is not available (request send failure)"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, RefusedConnection) {
    orvane::test::ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::string server = "127.0.0.1:" + std::to_string(closed.port());
    UseServer(server);
    EXPECT_EQ(Download("1527000"), 75u);
    // The failure text is the engine's own; written without a scheme, a line
    // of its own says what was tried.
    ExpectFailure(75, "Internet connection is not available (can't connect)");
    EXPECT_EQ(file_.downloadNotice, "The image server \"" + server +
                                        "\" has no scheme, so it was tried over https: https://" + server +
                                        "/moraine/getimg.py?moraineID=1527000; a server that speaks plain HTTP "
                                        "must be spelled http://" +
                                        server + " in ImageServer\n");
    // Spelled with its scheme, there is nothing to add.
    UseServer("https://" + server);
    EXPECT_EQ(Download("1527000"), 75u);
    ExpectFailure(75, "Internet connection is not available (can't connect)");
    // The second attempt must also clear the notice left by the first.
    EXPECT_EQ(file_.downloadNotice, "");
}

TEST_F(DownloadTest, NoServerConfiguredCannotConnect) {
    EXPECT_EQ(Download("1527000"), 75u);
    ExpectFailure(75, "Internet connection is not available (can't connect)");
    EXPECT_EQ(file_.downloadNotice, "");
}

TEST_F(DownloadTest, ServerSettingThatIsNoHostIsRefused) {
    // In turn: a path and query after the host, a scheme other than http or https, user
    // information, and a blank. With the first, the request path would end up inside the query
    // string.
    for (const char* server : {"example.test/evil?x=", "ftp://127.0.0.1", "user@127.0.0.1", "127.0.0.1 x"}) {
        UseServer(server);
        EXPECT_EQ(Download("1"), 75u) << server;
        EXPECT_EQ(LastText(), "Internet connection is not available (request failure)") << server;
    }
}

TEST_F(DownloadTest, TimeOutFieldOverridesTheSetting) {
    LoopbackHttpServer server({Kind::StallBefore, 200, ""});
    UseServer("http://" + server.HostAndPort());
    platform::RegistryWriteDword(kKey, "ImageDownloadTimeoutMs", 60000);
    // The field's 300 ms must win over the 60000 ms setting; the 5 second bound below tells the
    // two apart.
    file_.downloadTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Download("5"), 75u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(DownloadTest, BuildNumbersAreDigitsOnly) {
    FlatImage image;
    LoopbackHttpServer server({Kind::Whole, 200, AsText(image.Write())});
    UseServer("http://" + server.HostAndPort());
    // Ten digits are refused here, while the nine-digit number at the end of the test is accepted.
    for (const char* build : {"12ab", "1234567890", "", "-5", " 12", "0x10"}) {
        // Drops the previous round's errors, so LastText can only report on this build.
        errors_.records.clear();
        EXPECT_EQ(Download(build), 3u) << build;
        EXPECT_EQ(LastText(), std::string("Invalid moraine ID : ") + build + "\n");
    }
    EXPECT_TRUE(server.Requests().empty()) << "nothing is sent for a refused build number";
    EXPECT_EQ(Download("123456789"), 0u) << LastText();
}

TEST_F(DownloadTest, NonImageDownloadIsNeverReadAsALocalFile) {
    // A valid image in a local file named like the build number must not be
    // taken in place of what the server sent.
    LoopbackHttpServer server({Kind::Whole, 200, std::string(400, 'x')});
    UseServer("http://" + server.HostAndPort());
    char* previous = getcwd(nullptr, 0);
    // A relative name "31337" now resolves to the file written next, so a fallback to local files
    // would succeed and be noticed.
    ASSERT_EQ(chdir(folder_.path().c_str()), 0);
    WriteFile("31337", FlatImage().Write());
    EXPECT_EQ(Download("31337"), 30u);
    EXPECT_EQ(file_.imageVersion, 255);
    // The working directory belongs to the whole process, so it is restored for the tests that
    // follow.
    EXPECT_EQ(chdir(previous), 0);
    free(previous);
}

TEST_F(DownloadTest, ConfiguredDigestMustMatch) {
    FlatImage image;
    const auto bytes = image.Write();
    LoopbackHttpServer server({Kind::Whole, 200, AsText(bytes)});
    UseServer("http://" + server.HostAndPort());
    // The digest covers the complete body, header included, not just the firmware.
    const std::string good = Hex(rovindel::Sha256(bytes.data(), bytes.size()));

    platform::RegistryWriteText(kDigests, "100", good);
    EXPECT_EQ(Download("100"), 0u) << LastText();
    // A matching digest vouches for the image even over plain http, so the notice stays empty.
    EXPECT_EQ(file_.downloadNotice, "");

    std::string bad = good;
    // Swaps one digit for another valid one, so the text is still 64 hex digits and fails on the
    // comparison, not on its format.
    bad[0] = bad[0] == '0' ? '1' : '0';
    platform::RegistryWriteText(kDigests, "101", bad);
    EXPECT_EQ(Download("101"), 75u);
    ExpectFailure(75, "Failed to download the file (the SHA-256 digest does not match)");

    platform::RegistryWriteText(kDigests, "102", "abc");
    EXPECT_EQ(Download("102"), 75u);
    ExpectFailure(75, "Failed to download the file (the configured SHA-256 digest is not 64 hexadecimal digits)");

    // Without this setting a build with no digest loads with a notice; with it, build 103 is
    // refused while build 100, which has a digest, still loads.
    platform::RegistryWriteDword(kKey, "ImageRequireDigest", 1);
    EXPECT_EQ(Download("103"), 75u);
    ExpectFailure(75, "Failed to download the file (no SHA-256 digest is configured for this build)");
    EXPECT_EQ(Download("100"), 0u);
}

TEST(Sha256, KnownVectors) {
    const std::string abc = "abc";
    EXPECT_EQ(Hex(rovindel::Sha256(reinterpret_cast<const uint8_t*>(abc.data()), abc.size())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hex(rovindel::Sha256(nullptr, 0)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // These 56 bytes leave no room in a 64-byte block for the padding byte and 8-byte length, so a
    // second block is needed.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Hex(rovindel::Sha256(reinterpret_cast<const uint8_t*>(two.data()), two.size())),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Exactly 15625 blocks of 64 bytes, so the padding falls in a block of its own.
    const std::string million(1000000, 'a');
    EXPECT_EQ(Hex(rovindel::Sha256(reinterpret_cast<const uint8_t*>(million.data()), million.size())),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(BuildUrl, FromServerAndPath) {
    rovindel::DownloadSettings settings;
    // No scheme: https. Plain http only when spelled.
    settings.server = "images.example:8080";
    // value_or turns a refused URL into an ordinary mismatch instead of reading an empty optional.
    EXPECT_EQ(rovindel::BuildImageUrl(settings, 12).value_or(""),
              "https://images.example:8080/moraine/getimg.py?moraineID=12");
    settings.server = "http://images.example:8080";
    EXPECT_EQ(rovindel::BuildImageUrl(settings, 12).value_or(""),
              "http://images.example:8080/moraine/getimg.py?moraineID=12");
    // The colons inside the brackets belong to the IPv6 address; only the one after them starts
    // the port. Build number 0 is accepted.
    settings.server = "https://[::1]:8443";
    EXPECT_EQ(rovindel::BuildImageUrl(settings, 0).value_or(""), "https://[::1]:8443/moraine/getimg.py?moraineID=0");
    // A request path must begin with a slash and contain no blank, otherwise no URL is returned.
    settings.requestPath = "no-slash";
    EXPECT_FALSE(rovindel::BuildImageUrl(settings, 1).has_value());
    settings.requestPath = "/a b";
    EXPECT_FALSE(rovindel::BuildImageUrl(settings, 1).has_value());
}

}  // namespace
