#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quorin {

// The external tools a classifier's action can start, by ID.
class ExternalToolList {
  public:
    static constexpr int32_t kDefaultTimeoutSeconds = 120;

    struct ToolInfo {
        int32_t id = 0;
        std::string path;
        std::string parameter;
        int32_t timeoutSeconds = kDefaultTimeoutSeconds;
        bool checkExitCode = false;

        // Computed wide so that no configured number of seconds can overflow.
        int64_t TimeoutMilliseconds() const { return int64_t{timeoutSeconds} * 1000; }
    };

    // False when the ID is already there; the first tool stays.
    bool Add(int32_t id, std::string path, std::string parameter, int32_t timeoutSeconds, bool checkExitCode);
    // Null when no tool has that ID.
    std::shared_ptr<const ToolInfo> Find(int32_t id) const;
    const std::map<int32_t, std::shared_ptr<ToolInfo>>& Tools() const { return tools_; }

  private:
    std::map<int32_t, std::shared_ptr<ToolInfo>> tools_;
};

}  // namespace quorin
