/*
 * Writes the sections of the console report to a stream the caller chooses. The functions keep no
 * state between calls, so the caller alone sets the order of the sections. Property values arrive
 * already read: the report asks each property for its text and does not touch the device. The
 * connection line gets its text from a ProtocolPrinter visitor, and the closing summary derives
 * its verdict from the result code.
 */
#include "quorin/report/console_report.h"

#include <cstdio>

#include "quorin/commonlib/protocol.h"
#include "quorin/commonlib/utility/module_info.h"
#include "quorin/config/configuration.h"
#include "quorin/property/property.h"
#include "quorin/report/protocol_printer.h"
#include "quorin/rmi4/function_map.h"

namespace quorin::report {

namespace {

constexpr size_t kLabelWidth = 20;

// Padded on the right; a longer label stays whole.
std::string Label(const std::string& text) {
    // The size test comes first because the subtraction is unsigned and would wrap for a longer
    // label. "SensorID" has 8 characters and gets 12 blanks.
    return text.size() >= kLabelWidth ? text : text + std::string(kLabelWidth - text.size(), ' ');
}

void PrintProperties(std::ostream& out, const std::vector<Property*>& list) {
    for (const Property* property : list) {
        // A property whose valueText was not replaced shows the "not retrieved" text it was
        // constructed with, so a failed read still gets a line.
        out << "    " << Label(property->name) << ": " << property->GetText() << std::endl;
    }
}

}  // namespace

BannerInfo ProgramBanner(const std::string& configPath) {
    const commonlib::utility::ModuleInfo& program = commonlib::utility::programModuleInfo();
    BannerInfo banner;
    banner.name = program.fileName;
    // Without a path there is nothing to look up, and the banner keeps its initial version.
    if (!program.path.empty()) commonlib::utility::fileVersion(program.path, banner.version);
    banner.configPath = configPath;
    banner.location = program.directory;
    return banner;
}

void PrintBanner(std::ostream& out, const BannerInfo& banner) {
    const std::string rule(60, '-');
    const commonlib::utility::FileVersion& v = banner.version;
    out << rule << std::endl;
    out << "  Name       : " << banner.name << std::endl;
    out << "  Version    : " << v.major << "." << v.minor << "." << v.build << "." << v.revision << std::endl;
    out << "  Config File: " << banner.configPath << std::endl;
    out << "  Location   : " << banner.location << std::endl;
    out << rule << std::endl;
}

void PrintConfigurationReport(std::ostream& out, const Configuration& config, bool treatWarningAsError) {
    if (config.warnings.empty() && config.errorDetail.empty()) return;
    out << "  [Config File]" << std::endl;
    for (const std::string& warning : config.warnings) out << "    warning: " << warning << std::endl;
    // This line only tells the user about the policy; turning warnings into a failure is not done
    // here.
    if (!config.warnings.empty() && treatWarningAsError) {
        out << "    -> the warnings are treated as error" << std::endl;
    }
    if (!config.errorDetail.empty()) out << "      error: " << config.errorDetail << std::endl;
    out << std::endl;
}

void PrintOptionsReport(std::ostream& out, const RunOptions& options) {
    // Paired by index with kRunOptionNames, so the order and number of labels must follow that
    // table.
    static const char* const kLabels[] = {"          PauseAtTheEnd : ", "   ShowPassFailAtTheEnd : ",
                                          "    TreatWarningAsError : ", "             SilentMode : "};
    out << "  [Option]" << std::endl;
    for (size_t i = 0; i < kRunOptionNames.size(); ++i) {
        // The table holds pointers to members of RunOptions, which lets one loop reach each option
        // by position.
        const RunOption& option = options.*kRunOptionNames[i].option;
        out << kLabels[i] << (option.value ? "true " : "false") << " (" << OptionSourceName(option.source)
            << ")" << std::endl;
    }
    out << std::endl;
}

void PrintDeviceLine(std::ostream& out, commonlib::Protocol& protocol) {
    ProtocolPrinter printer;
    // accept calls the visit overload for the concrete protocol, which fills the printer's text;
    // it has to run before text() is read.
    protocol.accept(printer);
    out << "  [Device]" << std::endl;
    out << "    " << Label("Protocol") << ": " << printer.text() << std::endl;
    out << std::endl;
}

void PrintPropertyList(std::ostream& out, const std::string& title, const std::vector<Property*>& list,
                       const std::vector<Property*>* extra) {
    // An empty main list drops the title as well, while the extra list below is still printed.
    if (!list.empty()) {
        out << "  " << title << std::endl;
        PrintProperties(out, list);
        out << std::endl;
    }
    if (extra && !extra->empty()) {
        PrintProperties(out, *extra);
        out << std::endl;
    }
}

void PrintFunctionTable(std::ostream& out, const RmiFunctionMap& functionMap) {
    out << "  [RMI Functions]" << std::endl;
    out << "          Page - Version - Interrupt Count" << std::endl;
    // Formatted apart from the stream, so no hexadecimal flag outlives the table.
    for (uint8_t number : functionMap.order) {
        const FunctionDescriptor* function = functionMap.Find(number);
        // A number in order without a descriptor is left out of the table.
        if (!function) continue;
        char line[64];
        // The high byte of the query address is the page: a queryBase of 0x0142 prints page 01.
        std::snprintf(line, sizeof line, "    F$%02x:  %02x  -   v%02x   -     int%x",
                      function->functionNumber, static_cast<unsigned>(function->queryBase >> 8),
                      function->version, function->interruptSourceCount);
        out << line << std::endl;
    }
    out << std::endl;
}

void PrintExitSummary(std::ostream& out, const Result& result, bool showPassFail) {
    out << std::endl;
    out << "Program exits with error " << result.code << " (" << result.message << ")" << std::endl;
    // The error line above is printed for success too, with code 0; the flag governs only the
    // large verdict below.
    if (!showPassFail) return;
    out << std::endl << std::endl;
    out << (result.code == 0 ? ">>> SUCCESS <<<" : ">>> FAILURE <<<") << std::endl;
    out << std::endl << std::endl;
}

}  // namespace quorin::report
