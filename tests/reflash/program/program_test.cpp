// The reflash program end to end against the bench, as a user runs it: it loads
// libOrvane.Rovindel.so by file name, which reaches the virtual module through
// the real device libraries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/image/loopback_http_server.h"
#include "rovindel/transport/bench_engine.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace program_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 24, kConfigBlocks = 3;

using rovindel::test::Link;

// A module with F34 (the flash function) and F01, and flash of the geometry above.
VbenchScenario FlashScenario(Link link) {
    return rovindel::test::FlashScenario(link, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " +
                                                   std::to_string(kFirmwareBlocks) + "\nconfig_blocks = " +
                                                   std::to_string(kConfigBlocks) + "\n");
}

imagetest::FlatImage FlashImage(Link link, uint8_t seed) {
    imagetest::FlatImage image;
    image.firmware.resize(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 7 + seed);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(seed ^ i);
    const bool spi = link == Link::kSpi;
    image.uiDescriptor = imagetest::MakeDescriptor(spi ? "SPI" : "I2C", 1, 3, 0x04, spi ? 3 : 0x2C);
    if (link == Link::kHidUsb) {
        // HID over USB: the bench device's product id 0x0001 and revision 0x0100.
        image.uiDescriptor = imagetest::MakeDescriptor("HID");
        image.uiDescriptor[7] = 0x01;
        image.uiDescriptor[8] = 0x01;
    }
    image.bootloaderDescriptor = image.uiDescriptor;
    return image;
}

class ReflashProgramTest : public ::testing::Test {
  protected:
    void Start(Link link) {
        hid_ = link == Link::kHidUsb;
        ASSERT_TRUE(bench_.Start(FlashScenario(link))) << bench_.error();
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }

    ProgramRun Reflash(const std::vector<std::string>& arguments) {
        return RunReflashProgram(arguments, Environment());
    }

    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::vector<uint8_t> Flash(const std::string& area, size_t size) {
        const std::string reply = bench_.Control("flash-read " + std::string(hid_ ? "hid:0 " : "") + area + " 0 " +
                                                 std::to_string(size));
        std::vector<uint8_t> bytes;
        if (reply.rfind("ok ", 0) != 0) return bytes;
        for (size_t i = 3; i + 1 < reply.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(reply.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    void FlashesAndReadsBack(Link link, const std::vector<std::string>& linkOptions) {
        Start(link);
        if (HasFatalFailure()) return;
        const imagetest::FlatImage image = FlashImage(link, 0x5A);
        const std::string path = WriteFile("PR1234_MR1526901.img", image.Write());
        std::vector<std::string> arguments = linkOptions;
        arguments.insert(arguments.end(), {"-flash", path, "-imageMoraineCheck", "true"});
        const ProgramRun flash = Reflash(arguments);
        EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
        EXPECT_EQ(flash.out.rfind("Loacal Image file " + path + "\n", 0), 0u) << flash.out;
        EXPECT_NE(flash.out.find("Blk  24 of  24\r\n\n"), std::string::npos) << flash.out;
        EXPECT_NE(flash.out.find("\nFirmware Update successful.\n"), std::string::npos) << flash.out;
        EXPECT_EQ(flash.err, "");
        EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
        EXPECT_EQ(Flash("config", image.config.size()), image.config);

        std::vector<std::string> info = linkOptions;
        info.push_back("-info");
        const ProgramRun read = Reflash(info);
        EXPECT_EQ(read.exitStatus, 0) << read.out << read.err;
        EXPECT_NE(read.out.find("Device information:\n"), std::string::npos) << read.out;
        EXPECT_NE(read.out.find("  Mode:\t\t\t\tUI\n"), std::string::npos) << read.out;
        EXPECT_NE(read.out.find("  Functions Present:\n\t\t\t\tF34\n\t\t\t\tF01\n"), std::string::npos) << read.out;
        EXPECT_EQ(read.out.find("Read Info"), std::string::npos);
    }

    VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-e2e"};
    bool hid_ = false;
};

TEST_F(ReflashProgramTest, FlashesOverI2cThroughTheBridgeAndShowsTheModule) {
    FlashesAndReadsBack(Link::kI2c, {"-i2c", "0x2c", "-vdd", "3300"});
}

TEST_F(ReflashProgramTest, FlashesOverSpiWithAttention) {
    FlashesAndReadsBack(Link::kSpi, {"-spi", "3", "-attn", "low", "-attn", "low"});
}

TEST_F(ReflashProgramTest, FlashesOverHidUsb) { FlashesAndReadsBack(Link::kHidUsb, {"-hidusb"}); }

// A lock folder refused as unsafe: the program flashes without its named
// mutexes, as before, and says so once on the standard error stream, naming
// the folder and the reason.
TEST_F(ReflashProgramTest, ARefusedLockFolderIsSaidOnceAndTheFlashGoesOn) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::string runtime = folder_ / "runtime";
    const std::string locks = runtime + "/orvane";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
    ASSERT_EQ(chmod(locks.c_str(), 0777), 0);
    const imagetest::FlatImage image = FlashImage(Link::kI2c, 0x3C);
    const std::string path = WriteFile("PR1234_MR1526901.img", image.Write());
    std::vector<std::string> environment = Environment();
    environment.push_back("XDG_RUNTIME_DIR=" + runtime);
    const ProgramRun flash =
        RunReflashProgram({"-i2c", "0x2c", "-vdd", "3300", "-flash", path}, environment);
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("\nFirmware Update successful.\n"), std::string::npos) << flash.out;
    EXPECT_EQ(flash.err, "Reflash goes on without its named mutexes: lock folder is writable by group or others: " +
                             locks + " (no named mutex can be taken)\n");
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
}

// The trace output may be a FIFO only while somebody reads it: one that
// nobody reads is refused at once with a line saying so (the program never
// waits for a reader), and with a reader the trace lines arrive.
TEST_F(ReflashProgramTest, ATraceFifoIsUsedOnlyWithAReader) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    testsupport::WriteWholeFile(folder_ / "registry.ini", "[Software\\Orvane\\Tplx]\ndwTracePackets=dword:0x00000302\n");
    const std::string fifo = folder_ / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> environment = Environment();
    environment.push_back("ORVANE_DEBUG_OUTPUT=" + fifo);
    const std::vector<std::string> info = {"-i2c", "0x2c", "-vdd", "3300", "-info"};

    const ProgramRun unread = RunReflashProgram(info, environment, std::chrono::seconds(60));
    EXPECT_EQ(unread.exitStatus, 0) << unread.out << unread.err;
    EXPECT_NE(unread.out.find("Device information:\n"), std::string::npos) << unread.out;
    EXPECT_EQ(unread.err, "Debug output \"" + fifo + "\" is not used: is a FIFO that nobody reads\n");

    // Read as the program writes: a FIFO holds only so much.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const pid_t pid = testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash", info, environment,
                                                  folder_ / "out.txt", folder_ / "err.txt");
    ASSERT_GT(pid, 0);
    std::string trace;
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool ended = false;;) {
        pollfd ready{reader, POLLIN, 0};
        char buffer[4096];
        const ssize_t got = poll(&ready, 1, 20) > 0 ? read(reader, buffer, sizeof buffer) : -1;
        if (got > 0) {
            trace.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (ended) break;  // drained after the end
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no writer yet, or any more
        status = testsupport::WaitForProgram(pid, std::chrono::milliseconds(0));
        ended = status != -1;
        if (!ended && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            status = testsupport::WaitForProgram(pid, std::chrono::seconds(10));
            ADD_FAILURE() << "the program did not end";
            break;
        }
    }
    close(reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(testsupport::ReadWholeFile(folder_ / "err.txt"), "");
    EXPECT_NE(trace.find("TplxApi::["), std::string::npos) << trace.substr(0, 2000);
}

// An image by build number, fetched from the image server the settings name.
TEST_F(ReflashProgramTest, FlashesAnImageDownloadedByBuildNumber) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    const imagetest::FlatImage image = FlashImage(Link::kI2c, 0x33);
    const std::vector<uint8_t> bytes = image.Write();
    imagetest::LoopbackHttpServer server({imagetest::HttpReply::Kind::Whole, 200, std::string(bytes.begin(), bytes.end())});
    ASSERT_NE(server.port(), 0);
    {
        std::ofstream registry(folder_ / "registry.ini");
        registry << "[Software\\Orvane\\Rovindel]\nImageServer=http://127.0.0.1:" << server.port() << "\n";
    }
    const ProgramRun flash = Reflash({"-flash", "1526901"});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_EQ(flash.out.rfind("Auto download moraine 1526901\n", 0), 0u) << flash.out;
    // Plain http, no digest configured: the download says the image is not authenticated.
    EXPECT_NE(flash.out.find("over plain http without a SHA-256 digest"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
}

// A server written without a scheme is tried over https; against a server that
// speaks plain HTTP that fails to connect, and the program says what it tried.
TEST_F(ReflashProgramTest, ASchemeLessServerThatSpeaksPlainHttpIsToldToBeSpelledHttp) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> before = Flash("firmware", kFirmwareBlocks * kBlockSize);
    const std::vector<uint8_t> bytes = FlashImage(Link::kI2c, 0x33).Write();
    imagetest::LoopbackHttpServer server({imagetest::HttpReply::Kind::Whole, 200, std::string(bytes.begin(), bytes.end())});
    ASSERT_NE(server.port(), 0);
    const std::string address = server.HostAndPort();
    {
        std::ofstream registry(folder_ / "registry.ini");
        registry << "[Software\\Orvane\\Rovindel]\nImageServer=" << address << "\n";
    }
    std::vector<std::string> environment = Environment();
    environment.insert(environment.end(), {"no_proxy=*", "NO_PROXY=*"});
    const ProgramRun flash = RunReflashProgram({"-flash", "1526901"}, environment);
    EXPECT_EQ(flash.exitStatus, 75) << flash.out << flash.err;
    // The engine's text for 75 is the failure's own, the program's last line;
    // the hint came as a line of its own while the image was being fetched.
    const std::string ending = "\nThe image server \"" + address +
                               "\" has no scheme, so it was tried over https: https://" + address +
                               "/moraine/getimg.py?moraineID=1526901; a server that speaks plain HTTP must be "
                               "spelled http://" +
                               address + " in ImageServer\nInternet connection is not available (can't connect)\n";
    EXPECT_TRUE(flash.out.size() >= ending.size() &&
                flash.out.compare(flash.out.size() - ending.size(), ending.size(), ending) == 0)
        << flash.out;
    EXPECT_EQ(Flash("firmware", before.size()), before);
    // The TLS greeting reached the server, never a plain GET.
    for (const std::string& request : server.Requests()) EXPECT_EQ(request.find("GET /"), std::string::npos);
}

// Local files larger than any image (or configuration) are refused before
// they are read, and a device where a file goes is never read at all.
TEST_F(ReflashProgramTest, OversizedOrSpecialLocalFilesAreRefusedBeforeReading) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::string huge = folder_ / "huge.img";
    {
        std::ofstream out(huge, std::ios::binary | std::ios::trunc);
    }
    // Sparse: 600 MB that take no disk and would take seconds and gigabytes to read.
    ASSERT_EQ(truncate(huge.c_str(), 600LL * 1000 * 1000), 0);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun image = Reflash({"-flash", huge});
    EXPECT_EQ(image.exitStatus, 30) << image.out << image.err;
    EXPECT_NE(image.out.find("Unable to open file " + huge + ": it is larger than "), std::string::npos) << image.out;
    const ProgramRun config = Reflash({"-Wconfig", huge});
    EXPECT_EQ(config.exitStatus, 30) << config.out << config.err;
    const ProgramRun zero = Reflash({"-Wconfig", "/dev/zero"});
    EXPECT_EQ(zero.exitStatus, 30) << zero.out << zero.err;
    EXPECT_EQ(zero.out, "invalid file :/dev/zero\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// A settings file that is a FIFO with no writer (or a link to an endless
// device) reads as a missing one: the program is not held up and the debug
// output names the file.
TEST_F(ReflashProgramTest, ASettingsFileThatIsNoRegularFileReadsAsMissing) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    ASSERT_EQ(mkfifo((folder_ / "fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder_ / "zero.ini").c_str()), 0);
    for (const std::string name : {"fifo.ini", "zero.ini"}) {
        SCOPED_TRACE(name);
        const std::string debug = folder_ / (name + ".debug");
        const ProgramRun info =
            RunReflashProgram({"-info"},
                              {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                               "ORVANE_REGISTRY=" + folder_ / name, "ORVANE_DEBUG_OUTPUT=" + debug},
                              std::chrono::seconds(60));
        EXPECT_EQ(info.exitStatus, 0) << info.out << info.err;
        EXPECT_NE(info.out.find("Device information:\n"), std::string::npos) << info.out;
        EXPECT_NE(testsupport::ReadWholeFile(debug).find("Settings file \"" + (folder_ / name) +
                                                         "\" is not read: is not a regular file\n"),
                  std::string::npos)
            << testsupport::ReadWholeFile(debug);
    }
}

// A download whose body is no image: the file does not parse (30), nothing written.
TEST_F(ReflashProgramTest, ADownloadThatIsNoImageIsAFileThatDoesNotParse) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> before = Flash("firmware", kFirmwareBlocks * kBlockSize);
    imagetest::LoopbackHttpServer server({imagetest::HttpReply::Kind::Whole, 200, std::string(4096, 'x')});
    ASSERT_NE(server.port(), 0);
    {
        std::ofstream registry(folder_ / "registry.ini");
        registry << "[Software\\Orvane\\Rovindel]\nImageServer=http://127.0.0.1:" << server.port() << "\n";
    }
    const ProgramRun flash = Reflash({"-flash", "1526901"});
    EXPECT_EQ(flash.exitStatus, 30) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("Unable to parse file 1526901\n"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", before.size()), before);
}

TEST_F(ReflashProgramTest, ErrorPaths) {
    Start(Link::kI2c);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> before = Flash("firmware", kFirmwareBlocks * kBlockSize);
    ASSERT_EQ(before.size(), kFirmwareBlocks * kBlockSize);

    // A file that is no image: the engine's code and text, nothing written.
    const ProgramRun bad = Reflash({"-flash", WriteFile("bad.img", std::vector<uint8_t>(300, 0x11))});
    EXPECT_NE(bad.exitStatus, 0);
    EXPECT_NE(bad.exitStatus, 1);
    EXPECT_EQ(bad.out.find("successful"), std::string::npos) << bad.out;
    EXPECT_GT(bad.out.size(), std::string("Loacal Image file ").size());

    const ProgramRun missing = Reflash({"-flash", folder_ / "missing.img"});
    EXPECT_EQ(missing.exitStatus, 30) << missing.out;
    EXPECT_NE(missing.out.find("missing.img"), std::string::npos) << missing.out;

    // Options the protocol does not take: the usage text, nothing sent.
    const ProgramRun wrong = Reflash({"-spi", "0", "-speed", "400", "-flash", folder_ / "x.img"});
    EXPECT_EQ(wrong.exitStatus, 1);
    EXPECT_EQ(wrong.err.rfind("Usage:\n", 0), 0u);
    EXPECT_EQ(wrong.out, "");

    // A stale image is refused before the device is touched.
    const ProgramRun stale = Reflash({"-flash", WriteFile("MR100.img", FlashImage(Link::kI2c, 1).Write()),
                                      "-imageMoraineCheck", "true"});
    EXPECT_EQ(stale.exitStatus, 88);
    EXPECT_NE(stale.out.find("The image file (MR100) is out of date, should be newer than MR1526900\n"),
              std::string::npos);
    EXPECT_EQ(Flash("firmware", before.size()), before);

    // "-Wconfig" with a file that is not there fails without waiting (no terminal).
    const ProgramRun wconfig = Reflash({"-Wconfig", folder_ / "none.bin"});
    EXPECT_EQ(wconfig.exitStatus, 30);
    EXPECT_EQ(wconfig.out, "invalid file :" + (folder_ / "none.bin") + "\n");
}

// The module knows the flashed image by its firmware's last 4 bytes and, once
// it runs it, reports the image's build number and firmware ID: -info shows the
// old ones before the flash and the new ones after it.
TEST_F(ReflashProgramTest, InfoShowsTheFlashedFirmwaresIdAfterTheFlash) {
    const imagetest::FlatImage image = FlashImage(Link::kI2c, 0x5A);
    const std::vector<uint8_t>& firmware = image.firmware;
    char tail[9];
    std::snprintf(tail, sizeof tail, "%02x%02x%02x%02x", firmware[firmware.size() - 4], firmware[firmware.size() - 3],
                  firmware[firmware.size() - 2], firmware[firmware.size() - 1]);
    // F01's command, control and data above its extended queries; F81 on private page 0x80.
    orvane::test::VbenchModule module = rovindel::test::FlashModule(
        Link::kI2c, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                        "\nconfig_blocks = " + std::to_string(kConfigBlocks) +
                        "\nprivate_build = 1526000\nfirmware_id = OLD-FW\nknown_firmware = " + tail +
                        " build=1526901 firmware_id=NEW-FW-1526901\n");
    module.functions = {{0x34, 0, 0x60, 0, 0x6F, 0x70, 1, 0},
                        {0x01, 0, 0x00, 0x40, 0x41, 0x43, 1, 0},
                        {0x81, 0x80, 0x00, 0, 0, 0, 0, 0}};
    ASSERT_TRUE(bench_.Start(rovindel::test::ScenarioWith(Link::kI2c, module))) << bench_.error();

    const ProgramRun before = Reflash({"-i2c", "0x2c", "-info"});
    EXPECT_EQ(before.exitStatus, 0) << before.out << before.err;
    EXPECT_NE(before.out.find("  Firmware ID:\t\t\tOLD-FW\n"), std::string::npos) << before.out;
    EXPECT_NE(before.out.find("  Moraine:\t\t\t1526000\n"), std::string::npos) << before.out;

    const ProgramRun flash = Reflash({"-i2c", "0x2c", "-flash", WriteFile("PR1234_MR1526901.img", image.Write())});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_EQ(Flash("firmware", firmware.size()), firmware);

    const ProgramRun after = Reflash({"-i2c", "0x2c", "-info"});
    EXPECT_EQ(after.exitStatus, 0) << after.out << after.err;
    EXPECT_NE(after.out.find("  Firmware ID:\t\t\tNEW-FW-1526901\n"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("  Moraine:\t\t\t1526901\n"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find("OLD-FW"), std::string::npos) << after.out;
}

// Over HID on USB the engine selects each page and reads its table by register
// number: the page-0 functions are listed once, and the empty private pages
// list nothing.
TEST_F(ReflashProgramTest, HidUsbInfoListsEachFunctionOnce) {
    Start(Link::kHidUsb);
    if (HasFatalFailure()) return;
    const ProgramRun read = Reflash({"-hidusb", "-info"});
    EXPECT_EQ(read.exitStatus, 0) << read.out << read.err;
    const std::string functions = "  Functions Present:\n\t\t\t\tF34\n\t\t\t\tF01\n\n";
    EXPECT_NE(read.out.find(functions), std::string::npos) << read.out;
    EXPECT_EQ(read.out.find("(private)"), std::string::npos) << read.out;
}

// A bench with a HID module only: asked for I2C, the engine finds no bridge.
TEST(ReflashProgramNoDeviceTest, NoBridgeIsTheEnginesFailure) {
    testsupport::TempFolder folder("reflash-nodevice");
    VbenchScenario empty;
    empty.bridges.clear();
    empty.hid_devices = {orvane::test::VbenchHid{}};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(empty)) << bench.error();
    const ProgramRun run = RunReflashProgram(
        {"-info"}, {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(), "ORVANE_REGISTRY=" + folder / "registry.ini"});
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.exitStatus, 1);
    EXPECT_NE(run.exitStatus, -1);
    EXPECT_FALSE(run.out.empty());
}

}  // namespace program_test
}  // namespace reflash::test
