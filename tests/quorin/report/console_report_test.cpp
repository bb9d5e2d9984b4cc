// The console report, piece by piece, byte for byte.
#include "quorin/report/console_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quorin/commonlib/protocol.h"
#include "quorin/config/configuration.h"
#include "quorin/property/property.h"
#include "quorin/report/protocol_printer.h"
#include "quorin/rmi4/function_map.h"

namespace console_report_test {

using namespace quorin::report;

// Stands in for a real property: the text is fixed at construction and Read reports success
// without touching it, so the printers can be tested without a device.
class TextProperty : public quorin::Property {
  public:
    TextProperty(const char* name, const char* text) : Property(name, quorin::Ui, quorin::String, 0) {
        valueText = text;
    }
    Result Read(commonlib::Device*, const RmiFunctionMap*) override { return commonlib::results::kSuccess; }
};

// The three blocks go into one stream and are compared as one string, so blank lines between
// blocks and the right-aligned option names are checked too. A change to any width or line break
// in the printers fails here.
TEST(ConsoleReportTest, BannerConfigurationAndOptions) {
    std::ostringstream out;
    BannerInfo banner{"Quorin", {1, 2, 30, 4}, "/tmp/q.config", "/opt/quorin/"};
    PrintBanner(out, banner);
    Configuration config;
    config.warnings = {"Reflash 'RetryCount' is not recognized, set to default", "X is not supported"};
    config.errorDetail = "Node 'Reflash' can't be found in the config xml file";
    // The last argument treats warnings as errors and adds the arrow line, placed after the
    // warnings and before the error detail.
    PrintConfigurationReport(out, config, true);
    RunOptions options;
    // Each option carries its source with its value. Two are set here and two left alone, which
    // must show as false with the source Default; SilentMode is false as well, but its source
    // still says CommandArgument.
    options.pauseAtTheEnd = {OptionSource::ConfigFile, true};
    options.silentMode = {OptionSource::CommandArgument, false};
    PrintOptionsReport(out, options);
    const std::string rule(60, '-');
    EXPECT_EQ(out.str(), rule +
                             "\n"
                             "  Name       : Quorin\n"
                             "  Version    : 1.2.30.4\n"
                             "  Config File: /tmp/q.config\n"
                             "  Location   : /opt/quorin/\n" +
                             rule +
                             "\n"
                             "  [Config File]\n"
                             "    warning: Reflash 'RetryCount' is not recognized, set to default\n"
                             "    warning: X is not supported\n"
                             "    -> the warnings are treated as error\n"
                             "      error: Node 'Reflash' can't be found in the config xml file\n"
                             "\n"
                             "  [Option]\n"
                             "          PauseAtTheEnd : true  (ConfigFile)\n"
                             "   ShowPassFailAtTheEnd : false (Default)\n"
                             "    TreatWarningAsError : false (Default)\n"
                             "             SilentMode : false (CommandArgument)\n"
                             "\n");
}

// With no warnings and no error detail nothing is printed, not even the title or the arrow,
// although warnings count as errors in the first call. The second call passes false, so a warning
// appears without the arrow.
TEST(ConsoleReportTest, ConfigurationBlockOnlyWhenThereIsSomethingToSay) {
    Configuration config;
    std::ostringstream none;
    PrintConfigurationReport(none, config, true);
    EXPECT_EQ(none.str(), "");
    config.warnings = {"w"};
    std::ostringstream noArrow;
    PrintConfigurationReport(noArrow, config, false);
    EXPECT_EQ(noArrow.str(), "  [Config File]\n    warning: w\n\n");
}

TEST(ConsoleReportTest, UnreadableVersionShowsZeros) {
    std::ostringstream out;
    // The empty braces give a version of four zeros, which is printed like any other. Just that
    // line is searched for, as the rest of the banner is covered above.
    PrintBanner(out, BannerInfo{"Quorin", {}, "quorin.config", ""});
    EXPECT_NE(out.str().find("  Version    : 0.0.0.0\n"), std::string::npos) << out.str();
}

// The address is printed in hex without padding, so 0x0A appears as 0xa. Connections without an
// address end after their name.
TEST(ConsoleReportTest, DeviceLineNamesEveryConnection) {
    commonlib::RmiI2cProtocol rmi(0x2C);
    commonlib::RmiI2cProtocol low(0x0A);
    commonlib::HidI2cProtocol hid(0x20);
    commonlib::HidUsbProtocol usb;
    commonlib::HidI2cInsystemProtocol insystem;
    commonlib::MemoryProtocol memory(false, false);
    commonlib::NullProtocol null;
    // The table holds pointers to the base class, so the printer has to find the connection's real
    // kind from the object itself. The objects above must outlive the loop, as the table does not
    // own them.
    const std::pair<commonlib::Protocol*, const char*> cases[] = {
        {&rmi, "RMI/I2C @ 0x2c"}, {&low, "RMI/I2C @ 0xa"},          {&hid, "HID/I2C Hbx @ 0x20"},
        {&usb, "HID/USB"},        {&insystem, "HID/I2C In-System"}, {&memory, "Memory"},
        {&null, "Null"},
    };
    for (const auto& [protocol, text] : cases) {
        std::ostringstream out;
        PrintDeviceLine(out, *protocol);
        EXPECT_EQ(out.str(), std::string("  [Device]\n    Protocol            : ") + text + "\n\n");
    }
}

// Names are padded to 20 columns: "ProductID" has 9 characters and gets 11 spaces. The long name
// has 27, so it is printed whole and its colon moves right instead of the name being cut.
TEST(ConsoleReportTest, PropertyListsPadNamesAndPrintTheExtraListUntitled) {
    TextProperty product("ProductID", "PR1234");
    TextProperty longName("AVeryLongPropertyNameIndeed", "x");
    TextProperty flash("FlashEnabled", "true");
    std::vector<quorin::Property*> list{&product, &longName};
    std::vector<quorin::Property*> extra{&flash};
    std::ostringstream out;
    PrintPropertyList(out, "[UI Information]", list, &extra);
    // An empty main list drops the title, yet the extra list is still printed. The next call has
    // neither and must add nothing, which is why the expected text ends after the second
    // FlashEnabled and its blank line.
    PrintPropertyList(out, "[BL Information]", {}, &extra);
    PrintPropertyList(out, "[System Information]", {}, nullptr);
    EXPECT_EQ(out.str(),
              "  [UI Information]\n"
              "    ProductID           : PR1234\n"
              "    AVeryLongPropertyNameIndeed: x\n"
              "\n"
              "    FlashEnabled        : true\n"
              "\n"
              "    FlashEnabled        : true\n"
              "\n");
}

// The page is the high byte of the query base, so 0x0100 shows as 01 and 0x0030 as 00. Twelve
// interrupt sources print as "intc" and version 0x11 as "v11", while the exit code 1006 stays
// decimal.
TEST(ConsoleReportTest, FunctionTableIsHexadecimalAndWhatFollowsIsDecimal) {
    RmiFunctionMap map;
    auto add = [&](uint8_t number, uint16_t query, uint8_t version, uint8_t interrupts) {
        auto function = std::make_unique<FunctionDescriptor>();
        function->functionNumber = number;
        function->queryBase = query;
        function->version = version;
        function->interruptSourceCount = interrupts;
        // The map owns the descriptor, so it is moved in. The number is also appended to the order
        // list, which the map keeps beside the descriptors.
        map.functions[number] = std::move(function);
        map.order.push_back(number);
    };
    add(0x01, 0x0000, 0x00, 1);
    add(0x34, 0x0030, 0x02, 1);
    add(0x54, 0x0100, 0x11, 12);
    std::ostringstream out;
    PrintFunctionTable(out, map);
    // The table closes with a blank line and the summary opens with one, which makes the two empty
    // lines in the expected text. Passing false leaves out the pass or fail banner.
    PrintExitSummary(out, {"device fails to enter bootloader mode", 1006}, false);
    EXPECT_EQ(out.str(),
              "  [RMI Functions]\n"
              "          Page - Version - Interrupt Count\n"
              "    F$01:  00  -   v00   -     int1\n"
              "    F$34:  00  -   v02   -     int1\n"
              "    F$54:  01  -   v11   -     intc\n"
              "\n"
              "\n"
              "Program exits with error 1006 (device fails to enter bootloader mode)\n");
}

// The last argument turns the banner on and the code picks its word: 0 gives SUCCESS, 1013 gives
// FAILURE. The sentence before it says "error" even for code 0.
TEST(ConsoleReportTest, ExitSummaryWithThePassFailBanner) {
    std::ostringstream pass, fail;
    PrintExitSummary(pass, {"success", 0}, true);
    PrintExitSummary(fail, {"device property matches to a failure classifier", 1013}, true);
    EXPECT_EQ(pass.str(), "\nProgram exits with error 0 (success)\n\n\n>>> SUCCESS <<<\n\n\n");
    EXPECT_EQ(fail.str(),
              "\nProgram exits with error 1013 (device property matches to a failure classifier)\n\n\n"
              ">>> FAILURE <<<\n\n\n");
}

}  // namespace console_report_test
