// The command line, case by case: what each argument list sets in the engine
// (in order), the exit code and what the program says on standard error.
#include <gtest/gtest.h>

#include "reflash/run_harness.h"

namespace reflash::test {
namespace command_line_test {

// A marker rather than expected text: a row holding it is checked by the opening words of the
// usage text, and any other err value must match the whole of standard error.
constexpr char kUsage[] = "<usage>";

// One run of the program: the arguments it gets and what must come of them. The members are filled
// by position in kCases, so a new one belongs at the end or every row changes meaning.
struct Case {
    const char* name;
    std::vector<std::string> arguments;
    uint32_t code;
    // Each entry is the text FakeEngine records, such as "int 11 32" for option 11 set to 32. An
    // empty list demands that no option reached the engine, so it is a check and not a gap.
    std::vector<std::string> settings;  // option calls, in order
    std::string err;                    // exact, kUsage for the usage text
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row is printed as raw bytes instead of by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<Case> {};

// Each row gets a fake of its own, so calls and callbacks recorded for one argument list can't
// leak into the next. The checks are EXPECTs, so a wrong exit code doesn't hide what went wrong
// with the settings or messages.
TEST_P(CommandLineTest, SettingsCodeAndMessages) {
    const Case& c = GetParam();
    FakeEngine fake;
    const RunOutput run = RunFake(fake, c.arguments);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    // Compares the two lists whole: a setting that is missing, extra, repeated or out of order
    // fails the row, even when the exit code is right.
    EXPECT_EQ(SettingCalls(fake), c.settings);
    if (c.err == kUsage) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. The rest of the text, with its version line, is left to the usage tests.
        EXPECT_EQ(run.err.rfind("Usage:\nReflash ", 0), 0u) << run.err;
        // A usage error ends the run with Destroy but without Uninitialize. A refusal by the
        // engine takes the other way out and calls both, as AnEngineRefusalWhileParsingEndsTheRun
        // shows.
        EXPECT_TRUE(fake.CallsStartingWith("Uninitialize").empty());
    } else {
        EXPECT_EQ(run.err, c.err);
    }
    // Holds for every row, failed or not: the engine object exists before the arguments are
    // judged, so even a usage error has to release it.
    EXPECT_TRUE(fake.destroyed);
}

// The settings column shows how far a refused run got. Options taken at once reach the engine
// during parsing, so TurboWithoutPs2 still expects "bool 20 1" before its usage text. Stored ones
// wait for the whole line to parse, then are checked and passed one by one: BitRate189 expects
// "int 14 0" because the SPI mode has already gone when 189 is refused, while SecondVdd expects no
// voltage at all. A repeated option fills a second slot (-spi 1, then 2: "int 14 1", "int 15 2")
// or replaces the first (-bulkBlock 4, then 5: "int 33 5").
const Case kCases[] = {
    {"NoArguments", {}, 1, {}, kUsage},
    {"DoubleDashReadsAsOne", {"--FLASH", "a.img"}, 0, {}, ""},
    {"TwoCommands", {"-flash", "a.img", "-crc", "b.img"}, 1, {}, kUsage},
    {"InfoThenFlash", {"-info", "-flash", "a.img"}, 1, {}, kUsage},
    {"CommandWithoutFile", {"-flash"}, 1, {}, kUsage},
    {"EmptyImageArgument", {"-flash", ""}, 1, {}, kUsage},
    {"UnknownArgument", {"-info", "-displayConfig", "x.img"}, 1, {}, kUsage},
    {"MisspeltEraseDelay", {"-info", "-earseDelay", "5"}, 1, {}, kUsage},
    {"WconfigLastIsIgnored", {"-info", "-Wconfig"}, 0, {}, ""},
    {"ImageCheckLast", {"-info", "-imageMoraineCheck"}, 1, {}, kUsage},
    {"SkipBlockLast", {"-info", "-skipSpeficBlock"}, 1, {}, kUsage},
    {"DevAndPreIgnored", {"-dev", "-pre", "-info"}, 0, {}, ""},

    // Addresses: user mode first, then bootloader; hex after 0x, else decimal.
    {"TwoI2cAddresses", {"-i2c", "0x20", "-i2c", "0x2c", "-info"}, 0, {"int 11 32", "int 12 44"}, ""},
    {"DecimalAddress", {"-i2c", "44", "-info"}, 0, {"int 11 44"}, ""},
    {"UpperHexPrefix", {"-i2c", "0X2C", "-info"}, 0, {"int 11 44"}, ""},
    {"I2cThenSmbus", {"-i2c", "1", "-smbus", "2", "-info"}, 0, {"int 34 1", "int 35 2", "int 0 6"}, ""},
    {"ThirdAddress", {"-i2c", "1", "-i2c", "2", "-smbus", "3", "-info"}, 1, {}, kUsage},
    {"HexAddressTooLarge", {"-i2c", "0x100", "-info"}, 1, {},
     "\"-i2c\" address argument specified must be 0 to 0xFF, saw 0x100\n"},
    {"DecimalAddressTooLarge", {"-hidi2c", "256", "-info"}, 1, {},
     "\"-hidi2c\" address argument specified must be 0 to 255, saw 256\n"},
    {"NegativeSmbusAddress", {"-smbus", "-1", "-info"}, 1, {},
     "\"-smbus\" address argument specified must be 0 to 255, saw -1\n"},
    {"AddressNotANumber", {"-i2c", "0xZZ", "-info"}, 1, {}, kUsage},

    // Protocol selectors.
    {"I2cAfterSpi", {"-spi", "0", "-i2c", "0x2c", "-info"}, 1, {}, kUsage},
    {"SpeedWithSpi", {"-spi", "0", "-speed", "400", "-info"}, 1, {}, kUsage},
    {"InSystemWithPlainI2c", {"-insystem", "-info"}, 1, {}, kUsage},
    {"InSystemWithHidI2c", {"-hidi2c", "0x2c", "-insystem", "-info"}, 0, {"int 46 44", "bool 56 1", "int 0 8"}, ""},
    {"InSystemBeforeHidI2c", {"-insystem", "-hidi2c", "0x2c", "-info"}, 0, {"int 46 44", "bool 56 1", "int 0 8"}, ""},
    {"UsbTwice", {"-usb", "-usb", "-info"}, 1, {}, kUsage},
    {"HidUsbTwice", {"-hidusb", "-hidusb", "-info"}, 0, {"int 0 9"}, ""},
    {"NativeAfterUsb", {"-usb", "-native", "-info"}, 1, {}, kUsage},
    {"AttentionWithPs2", {"-ps2", "-attn", "low", "-info"}, 1, {}, kUsage},
    {"AttentionWithSmbus", {"-smbus", "0x2c", "-attn", "low", "-info"}, 1, {}, kUsage},
    {"TurboWithoutPs2", {"-turbo", "-info"}, 1, {"bool 20 1"}, kUsage},
    {"AddressWithHidUsb", {"-hidusb", "-i2c", "0x2c", "-info"}, 1, {}, kUsage},
    {"SpiGroupWithUsb", {"-usb", "-bitrate", "500", "-info"}, 1, {}, kUsage},

    // Words of the lists, compared on their first characters.
    {"AttentionLo", {"-attn", "lo", "-info"}, 0, {"int 7 1"}, ""},
    {"AttentionNoneNeedsFour", {"-attn", "non", "-info"}, 1, {},
     "Error: \"-attn\" attention type argument specified must be \"none\", \"low\", or \"high\", saw \"non\"\n"},
    {"AttentionRefused", {"-attn", "hx", "-info"}, 1, {},
     "Error: \"-attn\" attention type argument specified must be \"none\", \"low\", or \"high\", saw \"hx\"\n"},
    {"ThirdAttention", {"-attn", "low", "-attn", "low", "-attn", "low", "-info"}, 1, {}, kUsage},
    {"PullupsRefused", {"-pullups", "maybe", "-info"}, 1, {},
     "Error: \"-pullup\" pullup argument specified must be \"yes\", or \"no\", saw \"maybe\"\n"},
    {"SlaveSelectRefused", {"-spi", "3", "-ssb", "mid", "-info"}, 1, {"int 14 3"},
     "Error: \"-ssb\" slave select level argument specified must be \"low\", or \"high\", saw \"mid\"\n"},

    // Ranges, compared as unsigned.
    {"Speed200", {"-speed", "200", "-info"}, 1, {}, "\"-speed\" argument specified must be 100 or 400, saw 200\n"},
    {"Speed100", {"-speed", "100", "-info"}, 0, {"int 13 100"}, ""},
    {"SmbusSpeed", {"-smbus", "0x2c", "-speed", "400", "-info"}, 0, {"int 34 44", "int 36 400", "int 0 6"}, ""},
    {"SpiMode4", {"-spi", "4", "-info"}, 1, {}, "\"-spi\" mode argument specified must be 0, 1, 2 or 3, saw 4\n"},
    {"BitRate189", {"-spi", "0", "-bitrate", "189", "-info"}, 1, {"int 14 0"},
     "\"-bitRate\" bit rate argument specified must be between 190 to 6000, saw 189\n"},
    {"ByteDelay65537", {"-spi", "0", "-bytedelay", "65537", "-info"}, 1, {"int 14 0"},
     "\"-byteDelay\" byte delay argument specified must be between 0 to 65536, saw 65537\n"},
    {"VddNegative", {"-vdd", "-5", "-info"}, 1, {},
     "\"-vdd\" argument specified must be between 0 mV and 5000 mV, saw -5\n"},
    {"Vdd5000", {"-vdd", "5000", "-info"}, 0, {"int 1 5000"}, ""},
    {"Vio5001", {"-vio", "5001", "-info"}, 1, {},
     "\"-vio\" argument specified must be between 0 mV and 5000 mV, saw 5001\n"},
    {"Vled5001", {"-vled", "5001", "-info"}, 1, {},
     "\"-vled\" argument specified must be between 0 mV and 5000 mV, saw 5001\n"},
    {"Vtx5001", {"-vtx", "5001", "-info"}, 1, {},
     "\"-vtx\" argument specified must be between 0 mV and 5000 mV, saw 5001\n"},
    {"EraseTimeout20001", {"-erasetimeout", "20001", "-info"}, 1, {},
     "\"-erasetimeout\" argument specified must be between 0 msec and 20000 msec, saw 20001\n"},
    {"EraseDelay20001", {"-erasedelay", "20001", "-info"}, 1, {},
     "\"-erasedelay\" argument specified must be between 0 msec and 20000 msec, saw 20001\n"},
    {"ResetDelay20001", {"-resetDelay", "20001", "-info"}, 1, {},
     "\"-resetDelay\" argument specified must be between 0 msec and 20000 msec, saw 20001\n"},
    {"BusSelect9", {"-bsr", "9", "-info"}, 1, {}, "\"-bsr\" argument specified must be between 0 and 8, saw 9\n"},
    {"SecondVdd", {"-vdd", "1", "-vdd", "2", "-omitLockdown", "true", "-info"}, 1, {"bool 32 1"}, kUsage},
    {"VddNotANumber", {"-vdd", "3.3V", "-info"}, 1, {}, kUsage},
    {"TargetNotANumber", {"-target", "x", "-info"}, 1, {}, kUsage},
    {"SerialNumberPast32Bits", {"-serialnumber", "99999999999", "-info"}, 1, {}, kUsage},
    {"BulkBlockNotANumber", {"-bulkBlock", "many", "-info"}, 1, {}, kUsage},

    // Network settings.
    {"PortWithoutNetwork", {"-port", "9000", "-info"}, 1, {}, "Port 9000 Without Network Address"},
    {"LumeWithoutNetwork", {"-lumetarget", "android", "-info"}, 1, {}, "Network Address/Port NOT available"},
    {"LumeUnknown", {"-network", "h", "-lumetarget", "linux", "-info"}, 1, {"text 38 h", "text 39 10001"},
     "Invalid Lume target 'linux'"},
    {"NetworkAndPort", {"-network", "h", "-port", "1", "-port", "2", "-lumetarget", "Android", "-info"}, 0,
     {"text 38 h", "text 39 2", "bool 58 0"}, ""},

    // Settings taken at once, checked while parsing.
    {"DelayNegative", {"-prePowerOnDelay", "-1", "-info"}, 1, {}, kUsage},
    {"DelayPastAMinute", {"-resetAttnTimeout", "60001", "-info"}, 1, {}, kUsage},
    {"OmitLockdownWord", {"-omitLockdown", "maybe", "-info"}, 1, {}, kUsage},
    {"TestStatusWord", {"-testStatus", "1", "-info"}, 1, {}, kUsage},
    {"ImageCheckWord", {"-imageMoraineCheck", "abc", "-info"}, 1, {}, kUsage},
    {"PinMaskFFFF", {"-pinMask", "0xFFFF", "-pullupMask", "0x0", "-QuerySID"}, 1, {}, kUsage},
    {"PinMaskDecimal", {"-pinMask", "1234", "-pullupMask", "0x0", "-QuerySID"}, 1, {}, kUsage},
    {"MasksAccepted", {"-pinMask", "0X00ff", "-pullupMask", "0x0000", "-QuerySID"}, 0, {}, ""},
    {"ReadConfigWithMoraine", {"-rc", "out.bin", "-Moraine"}, 1, {}, kUsage},
    {"InfoWithMoraine", {"-info", "-Moraine"}, 1, {}, kUsage},
    {"CalcCrcWithoutWc", {"-calccrc", "-flash", "a.img"}, 0, {"bool 27 1"},
     "Warning: \"-calccrc\" specified without \"-wc\", ignoring it\n"},
    {"CalcCrcWithWc", {"-calccrc", "-wc", "a.img"}, 0, {"bool 27 1"}, ""},
    {"BootloaderOverTheAir", {"-bllFlash", "a.img"}, 0, {"bool 31 1"}, ""},

    // Every stored setting, passed in its fixed order whatever the order given.
    {"StoredOrder",
     {"-spi", "1", "-spi", "2", "-target", "3", "-transaction", "64", "-bulkBlock", "4", "-bulkBlock", "5",
      "-bsr", "2", "-resetDelay", "300", "-erasedelay", "200", "-erasetimeout", "100", "-lumetarget", "windows",
      "-network", "10.0.0.1", "-serialnumber", "1234", "-vtx", "2800", "-vled", "3000", "-vio", "1800", "-vdd",
      "3300", "-bytedelay", "50", "-bitrate", "1000", "-ssb", "high", "-ssb", "low", "-pullups", "no", "-attn",
      "high", "-attn", "none", "-info"},
     0,
     {"int 7 2", "int 8 0", "int 9 1", "int 6 3", "int 14 1", "int 15 2", "int 16 0", "int 17 1", "int 18 1000",
      "uint 19 50", "int 1 3300", "int 2 1800", "int 3 3000", "int 50 2800", "int 21 1234", "text 38 10.0.0.1",
      "text 39 10001", "bool 58 1", "uint 28 100", "uint 60 200", "uint 52 300", "int 4 2", "int 33 5", "int 37 64",
      "int 0 2"},
     ""},
    {"AtOnceInArgumentOrder",
     {"-ps2", "-turbo", "-keepOn", "-reportprogress-no", "-preemptUIEntry", "-resetAttnTimeout", "1000",
      "-otaAttnTimeout", "900", "-testStatus", "FALSE", "-configSelect", "2", "-locale", "chs", "-TDDI",
      "-skipSpeficBlock", "7", "-exitAfterReset", "-postPowerOnDelay", "500", "-prePowerOnDelay", "200",
      "-omitLockdown", "True", "-info"},
     0,
     {"bool 20 1", "bool 23 0", "bool 5 0", "bool 26 1", "uint 30 1000", "uint 29 900", "bool 53 0", "int 54 2",
      "int 44 2", "int 51 1", "uint 57 7", "bool 59 1", "uint 25 500", "uint 24 200", "bool 32 1", "int 0 3"},
     ""},
};

// The row's name becomes the end of the test's name, so GoogleTest needs it unique and made of
// letters, digits and underscores only. A space or hyphen in a new row's name stops the suite from
// registering.
INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two streams share this failure: the reason goes to standard output, compared whole so nothing
// else may appear there, and the usage text goes to standard error. One mask alone counts as a
// usage error even though the value 0x1 is well formed.
TEST(CommandLineMessagesTest, SensorIdWithoutBothMasksSaysWhyOnStandardOutput) {
    FakeEngine fake;
    const RunOutput run = RunFake(fake, {"-QuerySID", "-pinMask", "0x1"});
    EXPECT_EQ(run.code, 1u);
    EXPECT_EQ(run.out, "Please input SensorID pin mask (-pinMask) AND pullup mask (-pullupMask)\n");
    EXPECT_EQ(run.err.rfind("Usage:", 0), 0u);
}

TEST(CommandLineMessagesTest, InternalDebugNamesTheMissingCommand) {
    FakeEngine fake;
    EXPECT_EQ(RunFake(fake, {"-KivraInternalDebug"}).out, "Must have one of commands\n");
    // The same lack of a command, but without the debug switch: standard output must stay empty.
    // It needs a second fake because the first already holds the calls of the finished run.
    FakeEngine quiet;
    EXPECT_EQ(RunFake(quiet, {"-vdd", "3300"}).out, "");
}

TEST(CommandLineMessagesTest, LocaleLines) {
    const std::pair<const char*, const char*> cases[] = {
        {"ENG", "Locale using English \n"},
        {"chs", "Locale using Chinese Simplified \n"},
        {"Cht", "Locale using Chinese Traditional \n"},
        {"fr", "Unknown Locale format, using default locale\n"},
    };
    // Counts along with the table, so the order of the rows matters: ENG expects "int 44 1", chs 2
    // and Cht 3. At fr the count is 4, which is past 3 and turns into 0, the value for an unknown
    // word. A new known locale must stand before fr and raise that limit.
    int expected = 1;
    for (const auto& [word, line] : cases) {
        FakeEngine fake;
        const RunOutput run = RunFake(fake, {"-locale", word, "-info"});
        // Only the start is compared because the -info command that follows may print more. The
        // locale line must therefore come before any other output.
        EXPECT_EQ(run.out.rfind(line, 0), 0u) << run.out;
        EXPECT_EQ(SettingCalls(fake), std::vector<std::string>{"int 44 " + std::to_string(expected > 3 ? 0 : expected)});
        ++expected;
    }
}

// An option the engine refuses while parsing ends the run with the engine's code and text.
TEST(CommandLineMessagesTest, AnEngineRefusalWhileParsingEndsTheRun) {
    FakeEngine fake;
    // The key is the call's name and option number without the value, so the refusal applies
    // whatever -turbo sends. The 7 must come back unchanged as the exit code.
    fake.results["SetOptionAsBool 20"] = 7;
    fake.errorText = "Option is unsupported\n";
    const RunOutput run = RunFake(fake, {"-ps2", "-turbo", "-info"});
    EXPECT_EQ(run.code, 7u);
    // The engine's text already ends in a newline and the program adds one of its own, hence the
    // two.
    EXPECT_EQ(run.out, "Option is unsupported\n\n");
    // The full list pins the order of the way out: the error text is fetched while the engine is
    // still alive, then come UnregisterMessage, Uninitialize and Destroy. That no
    // "ReadModuleInformation" appears shows that -info, which follows -turbo, was not carried out.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"Create 1", "bool 20 1", "GetErrorMessage 7", "UnregisterMessage",
                                                    "Uninitialize", "Destroy"}));
}

TEST(CommandLineMessagesTest, AnEngineRefusalOfAStoredSettingEndsTheRun) {
    FakeEngine fake;
    // Keys are matched whole, so this refuses option 1 alone and leaves options such as 11 or 14
    // accepted.
    fake.results["SetOptionAsInt 1"] = 3;
    const RunOutput run = RunFake(fake, {"-vdd", "3300", "-vio", "1800", "-info"});
    EXPECT_EQ(run.code, 3u);
    // The first refusal stops the passing of stored settings: -vio would have added "int 2 1800",
    // and it must not appear. The next check shows that the command itself is not started either.
    EXPECT_EQ(SettingCalls(fake), std::vector<std::string>{"int 1 3300"});
    EXPECT_EQ(fake.CallsStartingWith("ReadModuleInformation").size(), 0u);
}

}  // namespace command_line_test
}  // namespace reflash::test
