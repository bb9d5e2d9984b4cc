/*
 * Keeps the tools in a map by ID, where the first tool added under an ID wins. Find hands out
 * shared ownership, so a tool that a caller still holds outlives the list.
 */
#include "quorin/config/external_tools.h"

namespace quorin {

bool ExternalToolList::Add(int32_t id, std::string path, std::string parameter, int32_t timeoutSeconds,
                           bool checkExitCode) {
    if (tools_.count(id)) return false;
    auto tool = std::make_shared<ToolInfo>();
    tool->id = id;
    tool->path = std::move(path);
    tool->parameter = std::move(parameter);
    tool->timeoutSeconds = timeoutSeconds;
    tool->checkExitCode = checkExitCode;
    tools_.emplace(id, std::move(tool));
    return true;
}

std::shared_ptr<const ExternalToolList::ToolInfo> ExternalToolList::Find(int32_t id) const {
    auto found = tools_.find(id);
    return found == tools_.end() ? nullptr : found->second;
}

}  // namespace quorin
