#pragma once

#include <cstdint>
#include <ostream>

#include "quorin/commonlib/result.h"

namespace commonlib {
struct Protocol;
}
struct ReflashSettings;

namespace quorin {

class ExternalToolList;

// Starts the reflash program with image file `imageId` over the configured
// connection, up to the retry count, waiting 200 ms after every failed run.
// Missing settings and files are reported before anything starts.
Result Reflash(int32_t imageId, const ReflashSettings& settings, commonlib::Protocol& protocol,
               std::ostream& out);

// Starts external tool `toolId` once. Its exit code counts only when the tool
// asks for that; a tool that asks for it and cannot be started has failed.
Result RunExternalTool(int32_t toolId, const ExternalToolList& tools, std::ostream& out);

}  // namespace quorin
