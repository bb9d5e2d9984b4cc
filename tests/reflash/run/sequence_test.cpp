// The run sequence over a fake engine: the engine calls of each command in
// order, the result line, the engine-error path and the "-Wconfig" write.
#include <gtest/gtest.h>

#include "reflash/run_harness.h"
#include "support/test_files.h"

namespace reflash::test {
namespace sequence_test {

using Calls = std::vector<std::string>;

// One command line and what its run must leave behind. Both the call list and the output are
// compared whole, so a missing, extra or swapped engine call fails the case just as a changed
// character does.
struct CommandCase {
    std::vector<std::string> arguments;
    Calls calls;
    std::string out;
};

TEST(SequenceTest, EachCommandWithItsEngineCallsAndResultLine) {
    // The message callback is registered before the command, and UnregisterMessage, Uninitialize
    // and Destroy close each case in that order. Only "-flash" adds the progress pair, nested
    // inside the message pair. The last number of a file command is 0 for a local image, while
    // "-crc" with a number passes 1. "-exitAfterReset" sets its bool before any callback is
    // registered and also changes the result line.
    const CommandCase cases[] = {
        {{"-rc", "out.bin"},
         {"Create 1", "RegisterMessage", "ReadConfigurationWriteToFile out.bin", "UnregisterMessage", "Uninitialize",
          "Destroy"},
         "Read Config successful.\n"},
        {{"-wc", "cfg.img"},
         {"Create 1", "RegisterMessage", "WriteConfigurationReadFromFileCommand cfg.img 0", "UnregisterMessage",
          "Uninitialize", "Destroy"},
         "Loacal Image file cfg.img\nWrite Config successful.\n"},
        {{"-crc", "1526901"},
         {"Create 1", "RegisterMessage", "PerformCrcValidationCommand 1526901 1", "UnregisterMessage", "Uninitialize",
          "Destroy"},
         "Auto download moraine 1526901\nCRC Check successful.\n"},
        {{"-flash", "fw.img"},
         {"Create 1", "RegisterMessage", "RegisterProgress", "FlashFirmwareCommand fw.img 0", "UnregisterProgress",
          "UnregisterMessage", "Uninitialize", "Destroy"},
         "Loacal Image file fw.img\nFirmware Update successful.\n"},
        {{"-lockdown", "fw.img"},
         {"Create 1", "RegisterMessage", "LockdownCommand fw.img 0", "UnregisterMessage", "Uninitialize", "Destroy"},
         "Loacal Image file fw.img\nLockdown successful.\n"},
        {{"-flash", "fw.img", "-exitAfterReset"},
         {"Create 1", "bool 59 1", "RegisterMessage", "RegisterProgress", "FlashFirmwareCommand fw.img 0",
          "UnregisterProgress", "UnregisterMessage", "Uninitialize", "Destroy"},
         "Loacal Image file fw.img\nFirmware Update finished without checking device status.\n"},
    };
    for (const CommandCase& c : cases) {
        // A new engine for each case starts with an empty call list, which the whole-list
        // comparison relies on.
        FakeEngine fake;
        const RunOutput run = RunFake(fake, c.arguments);
        EXPECT_EQ(run.code, 0u) << c.arguments[0];
        EXPECT_EQ(fake.calls, c.calls) << c.arguments[0];
        EXPECT_EQ(run.out, c.out) << c.arguments[0];
        EXPECT_EQ(run.err, "");
    }
}

TEST(SequenceTest, FlashPrintsMessagesAndProgressAsTheEngineReportsThem) {
    FakeEngine fake;
    fake.messages = {"Image information:"};
    // Each pair is the block reached and the total, printed three wide. The carriage return lets
    // the next count overwrite the last one on a terminal, and two newlines then set the result
    // line apart.
    fake.progress = {{1, 2}, {2, 2}};
    const RunOutput run = RunFake(fake, {"-flash", "fw.img"});
    EXPECT_EQ(run.out,
              "Loacal Image file fw.img\nImage information:\nBlk   1 of   2\rBlk   2 of   2\r\n\n"
              "Firmware Update successful.\n");
}

TEST(SequenceTest, AFailedFlashPrintsTheEngineTextAndExitsWithItsCode) {
    FakeEngine fake;
    // Results are keyed by the bare call name, without the arguments that the call list records.
    fake.results["FlashFirmwareCommand"] = 14;
    fake.errorText = "Device in bootloader mode after reset\n";
    const RunOutput run = RunFake(fake, {"-flash", "fw.img"});
    EXPECT_EQ(run.code, 14u);
    // The engine text brings its own newline and the program adds one, hence the blank line.
    EXPECT_EQ(run.out, "Loacal Image file fw.img\nDevice in bootloader mode after reset\n\n");
    // The error text is fetched while the engine still exists, and the failure skips none of the
    // teardown.
    EXPECT_EQ(fake.calls, (Calls{"Create 1", "RegisterMessage", "RegisterProgress", "FlashFirmwareCommand fw.img 0",
                                 "UnregisterProgress", "GetErrorMessage 14", "UnregisterMessage", "Uninitialize",
                                 "Destroy"}));
}

TEST(SequenceTest, SensorIdLinesThenTheResultLine) {
    FakeEngine fake;
    // The value has a bit above the low 16: 0x10025 must print as 0x0025.
    fake.sensorId = 0x10025;
    const RunOutput run = RunFake(fake, {"-QuerySID", "-pinMask", "0x00FF", "-pullupMask", "0x000F"});
    EXPECT_EQ(run.code, 0u);
    // The query prints its own success line without a full stop, then the common result line
    // follows with one.
    EXPECT_EQ(run.out, "Sensor ID : 0x0025\nQuery Sensor ID successful\nQuery Sensor ID successful.\n");
    EXPECT_EQ(fake.CallsStartingWith("QuerySensorID"), Calls{"QuerySensorID 0x00FF 0x000F"});
}

TEST(SequenceTest, AFailedSensorQueryPrintsNoSensorLines) {
    FakeEngine fake;
    fake.results["QuerySensorID"] = 85;
    fake.errorText = "no gpio";
    const RunOutput run = RunFake(fake, {"-QuerySID", "-pinMask", "0x1", "-pullupMask", "0x0"});
    EXPECT_EQ(run.code, 85u);
    EXPECT_EQ(run.out, "no gpio\n");
}

TEST(SequenceTest, EngineCreationFailure) {
    FakeEngine fake;
    fake.createResult = 5;
    const RunOutput run = RunFake(fake, {"-info"});
    EXPECT_EQ(run.code, 5u);
    EXPECT_EQ(run.out, "Unable to create Rovindel object\n");
    // After a failed creation there is no engine to ask for a text or to tear down, so Create
    // stays the only call.
    EXPECT_EQ(fake.calls, Calls{"Create 1"});
}

TEST(SequenceTest, ExitStatusIsTheCodeOr255) {
    CapturedStream err;
    EXPECT_EQ(ExitStatusOf(0, err.file()), 0);
    EXPECT_EQ(ExitStatusOf(88, err.file()), 88);
    EXPECT_EQ(ExitStatusOf(255, err.file()), 255);
    // Checked before the larger codes because the stream accumulates: the last check expects both
    // of their lines together.
    EXPECT_EQ(err.Text(), "");
    // An exit status keeps only eight bits, so 256 and 4096 would both reach the shell as 0, a
    // success. They become 255, and the real code goes to the error stream.
    EXPECT_EQ(ExitStatusOf(256, err.file()), 255);
    EXPECT_EQ(ExitStatusOf(4096, err.file()), 255);
    EXPECT_EQ(err.Text(), "Result code 256\nResult code 4096\n");
}

class WconfigTest : public ::testing::Test {
  protected:
    // Writes the bytes unchanged in binary mode and returns the path. The name is fixed, so a
    // second call in one test replaces the first file.
    std::string Write(const std::vector<uint8_t>& bytes) {
        const std::string path = folder_ / "block.bin";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        return path;
    }
    testsupport::TempFolder folder_{"reflash-wconfig"};
};

// The block goes where the connection settings say: they are passed before the write.
TEST_F(WconfigTest, WritesTheFileAfterTheConnectionSettings) {
    const std::string path = Write({0x01, 0x02, 0xFE});
    FakeEngine fake;
    fake.progress = {{1, 1}};
    const RunOutput run = RunFake(fake, {"-i2c", "0x20", "-vdd", "1800", "-Wconfig", path});
    EXPECT_EQ(run.code, 0u) << run.out;
    EXPECT_EQ(run.out, "fileSize is 3\n\n [Block   0]  01-02-FE-\nBlk   1 of   1\r\n\nWrite config successful\n");
    // 0x20 arrives as 32 and 1800 unchanged, both ahead of the write.
    EXPECT_EQ(fake.calls, (Calls{"Create 1", "int 11 32", "int 1 1800", "RegisterMessage", "bool 48 1", "bool 49 1",
                                 "RegisterProgress", "WriteConfigurationReadFromData 3", "UnregisterProgress",
                                 "UnregisterMessage", "Uninitialize", "Destroy"}));
    // The call list records only the size, so the content is compared here.
    EXPECT_EQ(fake.dataWritten, (std::vector<uint8_t>{0x01, 0x02, 0xFE}));
}

TEST_F(WconfigTest, AMissingFileIsAFailureAfterThePause) {
    FakeEngine fake;
    int pauses = 0;
    const std::string path = folder_ / "missing.bin";
    // The callback stands in for the pause and counts it, so the test does not wait.
    const RunOutput run = RunFake(fake, {"-Wconfig", path}, [&pauses] { ++pauses; });
    EXPECT_EQ(run.code, 30u);
    EXPECT_EQ(run.out, "invalid file :" + path + "\n");
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(fake.CallsStartingWith("WriteConfigurationReadFromData").empty());
    // The engine already exists when the file turns out to be missing, so it must still be
    // destroyed.
    EXPECT_EQ(fake.calls.back(), "Destroy");
}

TEST_F(WconfigTest, AnEngineFailureEndsWithItsCode) {
    const std::string path = Write({0xAA});
    FakeEngine fake;
    fake.results["WriteConfigurationReadFromData"] = 35;
    fake.errorText = "unlocked";
    const RunOutput run = RunFake(fake, {"-Wconfig", path});
    EXPECT_EQ(run.code, 35u);
    // The block is dumped before the engine is asked to write it, so the dump appears even when
    // the write fails.
    EXPECT_EQ(run.out, "fileSize is 1\n\n [Block   0]  AA-\nunlocked\n");
    EXPECT_EQ(fake.CallsStartingWith("Unregister"), (Calls{"UnregisterProgress", "UnregisterMessage"}));
}

TEST_F(WconfigTest, WithACommandItIsAUsageError) {
    // The file exists, so code 1 comes from the arguments and not from a missing file, which gives
    // 30.
    const std::string path = Write({0xAA});
    FakeEngine fake;
    EXPECT_EQ(RunFake(fake, {"-Wconfig", path, "-flash", "fw.img"}).code, 1u);
    FakeEngine after;
    // The command is refused on either side of "-Wconfig".
    EXPECT_EQ(RunFake(after, {"-info", "-Wconfig", path}).code, 1u);
    FakeEngine checked;
    EXPECT_EQ(RunFake(checked, {"-spi", "0", "-speed", "100", "-Wconfig", path}).code, 1u);
    EXPECT_TRUE(checked.CallsStartingWith("WriteConfigurationReadFromData").empty());
}

}  // namespace sequence_test
}  // namespace reflash::test
