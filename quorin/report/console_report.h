#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quorin/cli/run_options.h"
#include "quorin/commonlib/result.h"
#include "quorin/commonlib/utility/file_version.h"

namespace commonlib {
struct Protocol;
}
namespace quorin {
class Property;
}
struct Configuration;
class RmiFunctionMap;

// The reader's console report, piece by piece in the order the run prints it.
// Every line ends with std::endl, so the console (or the file) is current
// whenever a child program or a wait follows.
namespace quorin::report {

struct BannerInfo {
    std::string name;                         // the program's file name
    commonlib::utility::FileVersion version;  // all 0 when it cannot be read
    std::string configPath;
    std::string location;  // the program's folder
};

// The running program's name, version and folder with the configuration path.
BannerInfo ProgramBanner(const std::string& configPath);

void PrintBanner(std::ostream& out, const BannerInfo& banner);
// Only when loading left warnings or an error detail.
void PrintConfigurationReport(std::ostream& out, const Configuration& config, bool treatWarningAsError);
void PrintOptionsReport(std::ostream& out, const RunOptions& options);
// The device's own connection record: for the bridge devices it carries the
// address that detection settled on.
void PrintDeviceLine(std::ostream& out, commonlib::Protocol& protocol);
// The extra list (may be null) follows without a title of its own.
void PrintPropertyList(std::ostream& out, const std::string& title, const std::vector<Property*>& list,
                       const std::vector<Property*>* extra);
void PrintFunctionTable(std::ostream& out, const RmiFunctionMap& functionMap);
void PrintExitSummary(std::ostream& out, const Result& result, bool showPassFail);

}  // namespace quorin::report
