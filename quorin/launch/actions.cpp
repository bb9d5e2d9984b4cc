/*
 * Starts the configured outside programs and turns how they ended into results, with progress and
 * faults written to the given stream. Both actions look up their entry by ID, check that the files
 * exist, then run a ProcessCall and judge its time-out flag, exit code and error. Reflash also
 * derives connection arguments from the protocol and repeats failed runs, while an external tool
 * runs once.
 */
#include "quorin/launch/actions.h"

#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/threads/clock.h"
#include "quorin/commonlib/protocol.h"
#include "quorin/commonlib/utility/file_system.h"
#include "quorin/config/external_tools.h"
#include "quorin/config/reflash_settings.h"
#include "quorin/launch/process_call.h"
#include "quorin/launch/reflash_arguments.h"
#include "quorin/results.h"

namespace quorin {

namespace {

constexpr uint32_t kRetryWaitMs = 200;

void Append(std::vector<std::string>& list, const std::vector<std::string>& more) {
    list.insert(list.end(), more.begin(), more.end());
}

}  // namespace

Result Reflash(int32_t imageId, const ReflashSettings& settings, commonlib::Protocol& protocol,
               std::ostream& out) {
    // These checks stand outside the retry loop, as another attempt would not supply a missing
    // setting or file.
    if (settings.imageFiles.empty()) {
        out << "Reflash image file setting is empty" << std::endl;
        return results::kConfigElementMissing;
    }
    const std::string* image = settings.FindImageFile(imageId);
    if (!image) {
        out << "No image file (ID " << imageId << ") is defined, refalsh process is cancaled" << std::endl;
        return results::kImageFileNotFound;
    }
    if (!commonlib::utility::fileExists(*image)) {
        out << "Image file '" << *image << "' (ID " << imageId << ") can't be found" << std::endl;
        return results::kImageFileNotFound;
    }
    if (!commonlib::utility::fileExists(settings.program)) {
        out << "Reflash tool (" << settings.program << ") can't be found" << std::endl;
        return results::kExecutableNotFound;
    }

    ReflashArgumentBuilder builder;
    // The protocol calls back the visit overload for its own type, which fills the builder's text.
    // This has to happen before text() is used below.
    protocol.accept(builder);
    const char* const command = settings.update == ReflashSettings::UpdateConfiguration ? "-wc" : "-flash";
    // This joined text is only for printing. An image path with a blank looks like two words here
    // but stays one element in the list that is run.
    const std::string arguments = builder.text() + " " + command + " " + *image + " " + settings.parameter;
    // The image path stays one argument whatever it holds; the connection and
    // the parameter text are split as a command line.
    std::vector<std::string> argumentList = platform::SplitCommandLine(builder.text());
    // The order matches the printed line: connection, command, image, parameter. An RMI connection
    // could give -i2c, 0x2c, -vdd, 1800, -flash, the image path and then the parameter words.
    argumentList.push_back(command);
    argumentList.push_back(*image);
    Append(argumentList, platform::SplitCommandLine(settings.parameter));

    Result result = results::kExecutableError;
    // The reader stores only positive counts, but settings filled in elsewhere may not. Without
    // this floor the loop would be skipped and an error returned for a program that never ran.
    const int32_t attempts = settings.retryCount > 0 ? settings.retryCount : 1;
    for (int32_t attempt = 1; attempt <= attempts; ++attempt) {
        out << "Calling process [" << attempt << "]: " << settings.program << " " << arguments << std::endl;
        out << std::endl;
        // The texts and the list are copied, not moved, because the next attempt needs them again.
        ProcessCall call(settings.program, arguments, argumentList);
        call.timeout = UsableTimeoutSeconds(settings.timeoutSeconds);
        call.Run();
        // Tested before the exit code, which is also nonzero after a time-out and would make it
        // look like a failure of the tool.
        if (call.timedOut) {
            out << "Reflash process is terminated because its running time exceeds timeout (" << call.timeout
                << " seconds)" << std::endl;
            result = results::kProcessTimeout;
        } else if (call.exitCode != 0 || call.lastError != 0) {
            out << "Reflash tool fails with exit code " << call.exitCode << " (error " << call.lastError
                << ")" << std::endl;
            result = results::kExecutableError;
        } else {
            return commonlib::results::kSuccess;
        }
        // The wait also follows the last failure, so three failed runs add 600 ms in all.
        platform::Sleep(kRetryWaitMs);
    }
    // The last attempt decides: a time-out followed by a nonzero exit code is returned as
    // kExecutableError.
    return result;
}

Result RunExternalTool(int32_t toolId, const ExternalToolList& tools, std::ostream& out) {
    const auto tool = tools.Find(toolId);
    if (!tool) {
        out << "No external tool (ID " << toolId << ") is defined, external tool process is cancaled"
            << std::endl;
        return results::kExternalToolNotFound;
    }
    if (!commonlib::utility::fileExists(tool->path)) {
        out << "Tool file '" << tool->path << "' (ID " << toolId << ") can't be found" << std::endl;
        return results::kExternalToolNotFound;
    }
    out << "Calling process: " << tool->path << " " << tool->parameter << std::endl;
    out << std::endl;
    // Only the parameter is split into words; the path is passed apart, so blanks in it do no
    // harm.
    ProcessCall call(tool->path, tool->parameter, platform::SplitCommandLine(tool->parameter));
    call.timeout = UsableTimeoutSeconds(tool->timeoutSeconds);
    call.Run();
    // A time-out is a failure even for a tool that does not ask for its exit code to be checked.
    if (call.timedOut) {
        out << "External tool process is terminated because its running time exceeds timeout ("
            << call.timeout << " seconds)" << std::endl;
        return results::kProcessTimeout;
    }
    // A start failure leaves the exit code at 0: with the check asked for it
    // must not pass as a success.
    if (tool->checkExitCode && (call.exitCode != 0 || call.lastError != 0)) {
        out << "External tool fails with exit code " << call.exitCode << " (error " << call.lastError << ")"
            << std::endl;
        return results::kExecutableError;
    }
    return commonlib::results::kSuccess;
}

}  // namespace quorin
