// The reflash program's configuration-area commands, lockdown, CRC check,
// sensor ID and the PS/2 link, run as a user runs them against the bench.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/transport/bench_engine.h"
#include "support/planted_entries.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace config_commands_test {

using orvane::test::VbenchProcess;
using rovindel::test::Link;

// These give 128 bytes of firmware and 48 of configuration, the sizes the tests read back from the
// bench.
constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 8, kConfigBlocks = 3;

// Builds the scenario text from the block counts above. The block size is written out as 16 and
// has to stay equal to kBlockSize, or images and bench would disagree on the layout. The caller's
// extra keys go last, each ending its own line.
std::string Geometry(const std::string& more) {
    return "block_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
           "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n" + more;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Room for two digits and the terminator that snprintf writes.
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

// An image that fits the bench's geometry. The configuration bytes are 0xC0 ^ i, running from 0xC0
// to 0xEF without a repeat over 48 bytes, so a shifted or swapped block shows up. Both descriptors
// give I2C address 0x2C, the one the tests pass on the command line. Tests replace the parts they
// care about before calling Write.
imagetest::FlatImage Image(uint8_t firmwareFill) {
    imagetest::FlatImage image;
    image.firmware.assign(kFirmwareBlocks * kBlockSize, firmwareFill);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(0xC0 ^ i);
    image.uiDescriptor = imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    image.bootloaderDescriptor = image.uiDescriptor;
    return image;
}

class ConfigCommandsTest : public ::testing::Test {
  protected:
    // A failed ASSERT returns from this helper alone, not from the test that called it. That is
    // why each test checks HasFatalFailure right after Start and returns.
    void Start(const std::string& keys) {
        ASSERT_TRUE(bench_.Start(rovindel::test::FlashScenario(Link::kI2c, Geometry(keys)))) << bench_.error();
    }

    // Points the program at this test's own bench and keeps its registry in the temporary folder.
    // The slash binds tighter than the plus, so the registry path is joined first and then
    // appended to the variable's name.
    ProgramRun Reflash(const std::vector<std::string>& arguments) {
        return RunReflashProgram(arguments, {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                                             "ORVANE_REGISTRY=" + folder_ / "registry.ini"});
    }

    // Replaces whatever had the name, so a test can reuse one name in a loop. The stream is closed
    // when the function returns, so the bytes are in the file before the program is started on the
    // returned path.
    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder_ / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A file that cannot be opened comes back as an empty vector, which then fails the caller's
    // comparison.
    std::vector<uint8_t> ReadFile(const std::string& name) {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Asks the bench for the module's memory directly, without going through the program under
    // test. The hex digits start at index 3, after "ok ": "ok C0C1" gives 0xC0 from index 3 and
    // 0xC1 from index 5. Any other reply gives an empty vector, so callers check the size before
    // relying on the bytes.
    std::vector<uint8_t> Flash(const std::string& area, size_t size) {
        const std::string reply = bench_.Control("flash-read " + area + " 0 " + std::to_string(size));
        std::vector<uint8_t> bytes;
        if (reply.rfind("ok ", 0) != 0) return bytes;
        // The bound asks for a full pair of digits, so a single trailing character is left alone.
        for (size_t i = 3; i + 1 < reply.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoul(reply.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }

    VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-config-e2e"};
};

TEST_F(ConfigCommandsTest, ConfigurationReadToAFileIsWrittenBackAndReadsBackIdentical) {
    Start("");
    if (HasFatalFailure()) return;
    // Taken from the bench before the program runs, so the file is compared with what the module
    // really holds.
    const std::vector<uint8_t> held = Flash("config", kConfigBlocks * kBlockSize);
    ASSERT_EQ(held.size(), kConfigBlocks * kBlockSize);

    const ProgramRun read = Reflash({"-i2c", "0x2c", "-rc", folder_ / "read.bin"});
    EXPECT_EQ(read.exitStatus, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("Read Config successful.\n"), std::string::npos) << read.out;
    EXPECT_EQ(ReadFile("read.bin"), held);

    // Another configuration from an image, then the one read back, each read back identical.
    std::vector<uint8_t> changed(held.size());
    // Steps of 5 wrap round at a byte: index 40 gives 60 + 200 = 260, stored as 0x04.
    for (size_t i = 0; i < changed.size(); ++i) changed[i] = static_cast<uint8_t>(0x3C + 5 * i);
    // The list copies both configurations before the first pass. The second pass writes the
    // original back, so the module ends as it began.
    for (const auto& config : {changed, ReadFile("read.bin")}) {
        imagetest::FlatImage image = Image(0x5A);
        image.config = config;
        const ProgramRun write = Reflash({"-i2c", "0x2c", "-wc", WriteFile("config.img", image.Write())});
        EXPECT_EQ(write.exitStatus, 0) << write.out << write.err;
        EXPECT_NE(write.out.find("Write Config successful.\n"), std::string::npos) << write.out;
        // Checked twice, once through the bench and once through the program's own read below, so
        // a matching pair of mistakes in writing and reading would not pass.
        EXPECT_EQ(Hex(Flash("config", config.size())), Hex(config));

        const ProgramRun again = Reflash({"-i2c", "0x2c", "-rc", folder_ / "again.bin"});
        EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
        EXPECT_EQ(Hex(ReadFile("again.bin")), Hex(config));
    }
}

// A configuration that cannot be written ends the run with 70 and its text,
// followed by the line that names the file and says why: whatever stands at
// the name is neither followed nor waited on, and a full disk (a file-size
// limit, SIGXFSZ ignored) is a failure, not a file cut short.
TEST_F(ConfigCommandsTest, AConfigurationThatCannotBeWrittenNamesTheFileAndWhy) {
    Start("");
    if (HasFatalFailure()) return;
    const testsupport::PlantedEntries planted(folder_.path(), "config.bin");
    ASSERT_TRUE(planted.made);
    const std::string subfolder = folder_ / "a-folder";
    ASSERT_EQ(mkdir(subfolder.c_str(), 0700), 0);
    const std::string locked = folder_ / "read-only";
    // Mode 0500 allows entering and listing but not creating a file, which is what gives
    // "Permission denied".
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    struct Case {
        std::string path, line;
    };
    std::vector<Case> cases = {
        {planted.link, "Unable to open file " + planted.link + ": it is a symbolic link\n"},
        {planted.fifo, "Unable to open file " + planted.fifo + ": it is not a regular file\n"},
        {subfolder, "Unable to open file " + subfolder + ": it is a folder\n"},
        {"/dev/null", "Unable to open file /dev/null: it is not a regular file\n"},
    };
    // The superuser writes into a read-only folder all the same.
    if (geteuid() != 0) {
        cases.push_back({locked + "/config.bin", "Unable to open file " + locked + "/config.bin: Permission denied\n"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A run held up on the FIFO would end at the deadline, not with 70.
        const ProgramRun run = RunReflashProgram(
            {"-i2c", "0x2c", "-rc", c.path},
            {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
             "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
            std::chrono::seconds(60));
        EXPECT_EQ(run.exitStatus, 70) << run.out << run.err;
        // Both lines are matched as one text, so nothing may come between the message and the
        // reason. The leading line end requires the message to start a line of its own.
        EXPECT_NE(run.out.find("\nUnable to write config to file\n" + c.line), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("successful"), std::string::npos) << run.out;
    }
    // Checked after all the cases, so the file behind the planted link must have survived each of
    // them.
    EXPECT_TRUE(planted.VictimUntouched());

    // A full disk: a file-size limit (SIGXFSZ ignored) lets none, one or all
    // but the last of the 48 bytes in. Nothing cut stands at the name: a file
    // that stood there stays as it was, and none is left beside it. The
    // program's console goes through a pipe, which no limit cuts, its exit
    // status into a file.
    const std::string status = folder_ / "status";
    // With sh -c, the first argument after the script becomes $0, here the limit, and the rest
    // become "$@", the program and its options. The ignored signal is inherited, so a write over
    // the limit fails with an error instead of killing the program. The limit applies to the
    // command prlimit starts, so the echo can still write the status file.
    const std::string script =
        "trap '' XFSZ; { prlimit --fsize=$0 \"$@\"; echo $? > \"" + status + "\"; } | cat";
    // The limit of 47 means "all but the last byte" just as long as the configuration is 48 bytes.
    ASSERT_EQ(kConfigBlocks * kBlockSize, 48u);
    for (const bool earlier : {false, true}) {
        for (const char* limit : {"0", "1", "47"}) {
            SCOPED_TRACE(std::string(earlier ? "an earlier file, " : "no earlier file, ") + limit + " bytes");
            const std::string cut = folder_ / "cut.bin";
            // Clears what the previous pass left, so each limit starts from a known state: no
            // file, or the earlier one written below.
            std::remove(cut.c_str());
            if (earlier) testsupport::WriteWholeFile(cut, "earlier");
            // A status left from the previous pass would otherwise satisfy the check even if this
            // run recorded nothing.
            std::remove(status.c_str());
            const ProgramRun run = testsupport::RunProgramAt(
                "/bin/sh",
                {"-c", script, limit, std::string(ORVANE_BIN_DIR) + "/reflash", "-i2c", "0x2c", "-rc", cut},
                {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                 "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
                std::chrono::seconds(60));
            EXPECT_EQ(testsupport::ReadWholeFile(status), "70\n") << run.out << run.err;
            EXPECT_NE(
                run.out.find("\nUnable to write config to file\nUnable to write file " + cut + ": File too large\n"),
                std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find("successful"), std::string::npos) << run.out;
            if (earlier) {
                EXPECT_EQ(testsupport::ReadWholeFile(cut), "earlier");
            } else {
                // symlink_status does not follow links, so even a dangling link at the name would
                // count as something left behind.
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(cut)));
            }
            for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
                // The closing dot in the prefix spares cut.bin itself and catches files named
                // after it with a further suffix.
                EXPECT_NE(entry.path().filename().string().rfind("cut.bin.", 0), 0u) << entry.path();
            }
        }
    }
}

TEST_F(ConfigCommandsTest, WconfigWritesTheBlockToTheModule) {
    Start("");
    if (HasFatalFailure()) return;
    std::vector<uint8_t> block(kConfigBlocks * kBlockSize);
    // Values run from 0xA0 to 0xCF, and the last four are not a checksum prepared by the test.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
    const ProgramRun run = Reflash({"-i2c", "0x2c", "-Wconfig", WriteFile("block.bin", block)});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("fileSize is 48\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Write config successful\n"), std::string::npos) << run.out;
    // The engine stamps the area's checksum into its last four bytes.
    const std::vector<uint8_t> stored = Flash("config", block.size());
    // The comparison below steps back four bytes from the end, so the size has to be certain
    // first.
    ASSERT_EQ(stored.size(), block.size());
    // Compares the first 44 of the 48 bytes and leaves the stamped ones out.
    EXPECT_EQ(Hex({stored.begin(), stored.end() - 4}), Hex({block.begin(), block.end() - 4}));

    // A block that already carries its checksum is stored byte for byte.
    const ProgramRun again = Reflash({"-i2c", "0x2c", "-Wconfig", WriteFile("stored.bin", stored)});
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_EQ(Hex(Flash("config", stored.size())), Hex(stored));
}

struct CrcCase {
    const char* name;
    const char* keys;
    // Whether the image carries the module's own firmware or a copy with one bit changed.
    bool matches;
    int exitStatus;
    const char* line;
};

class CrcCommandTest : public ConfigCommandsTest, public ::testing::WithParamInterface<CrcCase> {};

TEST_P(CrcCommandTest, ComparesTheImageWithTheModulesFirmware) {
    Start(GetParam().keys);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> held = Flash("firmware", kFirmwareBlocks * kBlockSize);
    ASSERT_EQ(held.size(), kFirmwareBlocks * kBlockSize);
    // The fill does not matter, as the firmware is replaced by the bytes the module holds.
    imagetest::FlatImage image = Image(0);
    image.firmware = held;
    // Flips the lowest bit of byte 83, that is 5 * 16 + 3, in the middle of the area, so a check
    // limited to the first block would miss it.
    if (!GetParam().matches) image.firmware[5 * kBlockSize + 3] ^= 1;
    const ProgramRun run = Reflash({"-i2c", "0x2c", "-crc", WriteFile("crc.img", image.Write())});
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find(GetParam().line), std::string::npos) << run.out;
    // The check must leave the firmware as it was, whatever its result.
    EXPECT_EQ(Flash("firmware", held.size()), held);
}

// The third case uses a matching image, so its status 18 comes from the bootloader version and not
// from a difference in the firmware.
INSTANTIATE_TEST_SUITE_P(
    Images, CrcCommandTest,
    ::testing::Values(CrcCase{"Same", "bootloader_version = 1\n", true, 0, "CRC Check successful.\n"},
                      CrcCase{"Differs", "bootloader_version = 1\n", false, 36, "Image file validation failed on MCU 0\n"},
                      CrcCase{"NewerBootloader", "bootloader_version = 5\n", true, 18,
                              "Bootloader CRC command not supported in V2 and new version, saw bootloader version 5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigCommandsTest, LockdownLocksTheModuleOnce) {
    // The module has to start unlocked for the first lockdown to be accepted.
    Start("unlocked = on\n");
    if (HasFatalFailure()) return;
    const imagetest::FlatImage image = Image(0x5A);
    const std::string path = WriteFile("lock.img", image.Write());
    const ProgramRun run = Reflash({"-i2c", "0x2c", "-lockdown", path});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Lockdown successful.\n"), std::string::npos) << run.out;
    std::vector<uint8_t> lockdown(80);
    // The expected 80 bytes count up from the image's lockdownFill, which this test leaves at the
    // value the image type gives it.
    for (size_t i = 0; i < lockdown.size(); ++i) lockdown[i] = static_cast<uint8_t>(image.lockdownFill + i);
    EXPECT_EQ(Flash("lockdown", lockdown.size()), lockdown);

    // A locked module refuses a second lockdown, and keeps the first.
    const ProgramRun again = Reflash({"-i2c", "0x2c", "-lockdown", path});
    EXPECT_EQ(again.exitStatus, 78) << again.out << again.err;
    EXPECT_NE(again.out.find("Lockdown of bootloader failed on MCU 0\n"), std::string::npos) << again.out;
    EXPECT_EQ(Flash("lockdown", lockdown.size()), lockdown);
}

struct SensorIdCase {
    const char* name;
    // Whole command-line arguments, options as well as values, so a case can change their order or
    // leave one out.
    std::vector<std::string> masks;
    int exitStatus;
    const char* out;
};

class SensorIdCommandTest : public ConfigCommandsTest, public ::testing::WithParamInterface<SensorIdCase> {};

// Pins 4-7 float: they read 1 only where both masks select them.
TEST_P(SensorIdCommandTest, ReadsThePinsTheMasksSelect) {
    // Bits 0, 2, 9 and 11 read 1 from the module itself, and none of them is among the floating
    // pins, so a pulled-up pin shows as an added bit.
    Start("sensor_id = 0x0A05\nsensor_id_floating = 0x00F0\n");
    if (HasFatalFailure()) return;
    std::vector<std::string> arguments{"-i2c", "0x2c", "-QuerySID"};
    arguments.insert(arguments.end(), GetParam().masks.begin(), GetParam().masks.end());
    const ProgramRun run = Reflash(arguments);
    EXPECT_EQ(run.exitStatus, GetParam().exitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find(GetParam().out), std::string::npos) << run.out;
    // Status 1 is the usage error, whose text goes to the error stream while the other messages
    // are looked for in the normal output.
    if (GetParam().exitStatus == 1) {
        EXPECT_EQ(run.err.rfind("Usage:\n", 0), 0u) << run.err;
    }
}

// Worked through: masks 0x0030 and 0x0030 share pins 4 and 5, which adds 0x30 to 0x0A05 and gives
// 0x0A35. Masks 0x0030 and 0x00C0 share no pin, so the result stays 0x0A05. That case also gives
// the options in the other order.
INSTANTIATE_TEST_SUITE_P(
    Masks, SensorIdCommandTest,
    ::testing::Values(
        SensorIdCase{"FloatingPinsPulledUp", {"-pinMask", "0x0030", "-pullupMask", "0x0030"}, 0,
                     "Sensor ID : 0x0A35\n"},
        SensorIdCase{"NoPullUps", {"-pinMask", "0x00FF", "-pullupMask", "0x0000"}, 0, "Sensor ID : 0x0A05\n"},
        SensorIdCase{"FullPinMaskRefused", {"-pinMask", "0xFFFF", "-pullupMask", "0x0000"}, 1, ""},
        SensorIdCase{"SelectedButNotPulledUp", {"-pullupMask", "0x00C0", "-pinMask", "0x0030"}, 0,
                     "Sensor ID : 0x0A05\n"},
        SensorIdCase{"NoPullUpMask", {"-pinMask", "0x0030"}, 1,
                     "Please input SensorID pin mask (-pinMask) AND pullup mask (-pullupMask)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Ps2Case {
    const char* name;
    // The options that select the link, put in front of each command the test runs.
    std::vector<std::string> link;
};

class Ps2ProgramTest : public ConfigCommandsTest, public ::testing::WithParamInterface<Ps2Case> {};

// The module's PS/2 face behind the bridge: the program reads the module's
// information and flashes it over it, in normal and turbo mode.
TEST_P(Ps2ProgramTest, ShowsTheModuleAndFlashesIt) {
    Start("bootloader_version = 5\n");
    if (HasFatalFailure()) return;
    std::vector<std::string> info = GetParam().link;
    info.push_back("-info");
    const ProgramRun read = Reflash(info);
    EXPECT_EQ(read.exitStatus, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("Device information:\n"), std::string::npos) << read.out;
    // The expected order here is F34 before F01.
    EXPECT_NE(read.out.find("  Functions Present:\n\t\t\t\tF34\n\t\t\t\tF01\n"), std::string::npos) << read.out;
    const std::string state = bench_.Control("ps2");
    EXPECT_NE(state.find("mode=rmi"), std::string::npos) << state;
    // A packet count other than zero shows that the information really travelled over the PS/2
    // link.
    EXPECT_EQ(state.find("packets=0 "), std::string::npos) << state;

    // An image for the PS/2 link, as the module answers on it.
    imagetest::FlatImage image = Image(0x6E);
    // Both descriptors are replaced, because Image fills them in for I2C.
    image.uiDescriptor = imagetest::MakeDescriptor("PS2");
    image.bootloaderDescriptor = image.uiDescriptor;
    std::vector<std::string> flash = GetParam().link;
    flash.insert(flash.end(), {"-flash", WriteFile("ps2.img", image.Write())});
    const ProgramRun written = Reflash(flash);
    EXPECT_EQ(written.exitStatus, 0) << written.out << written.err;
    EXPECT_NE(written.out.find("\nFirmware Update successful.\n"), std::string::npos) << written.out;
    // Read through the bench, so the success message is backed by the module's memory in both
    // areas.
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
    EXPECT_EQ(Flash("config", image.config.size()), image.config);
}

INSTANTIATE_TEST_SUITE_P(Modes, Ps2ProgramTest,
                         ::testing::Values(Ps2Case{"Normal", {"-ps2"}}, Ps2Case{"Turbo", {"-ps2", "-turbo"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Options the PS/2 link does not take, and turbo without it: the usage text, nothing sent.
TEST_F(ConfigCommandsTest, Ps2OptionsOutOfPlaceAreUsageErrors) {
    Start("");
    if (HasFatalFailure()) return;
    // Starts the packet count afresh, so the zero expected at the end speaks for these three runs.
    bench_.Control("ps2 reset");
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"-ps2", "-attn", "low", "-info"}, {"-ps2", "-speed", "400", "-info"}, {"-i2c", "0x2c", "-turbo", "-info"}}) {
        const ProgramRun run = Reflash(arguments);
        // The second argument is different in each case, so it tells which one failed.
        EXPECT_EQ(run.exitStatus, 1) << arguments[1] << run.out << run.err;
        EXPECT_EQ(run.err.rfind("Usage:\n", 0), 0u) << arguments[1] << run.err;
        EXPECT_EQ(run.out, "") << arguments[1];
    }
    // The refusal must come before any traffic: the count is still zero after all the runs.
    EXPECT_NE(bench_.Control("ps2").find("packets=0 "), std::string::npos);
}

}  // namespace config_commands_test
}  // namespace reflash::test
