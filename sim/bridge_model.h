#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "scenario.h"
#include "xml_reply.h"

namespace vbench {

// One bridge: its identity and (as the bench grows) its targets, buses and supplies. Every front
// that reaches this bridge shares the one model, so calls are serialised here.
class BridgeModel {
  public:
    explicit BridgeModel(BridgeConfig config);

    // The reply the bridge gives to one command line (without its terminator), or none.
    std::optional<XmlElement> HandleLine(std::string_view line);

    // The greeting line (without its line feed) sent to a new TCP connection, or none.
    std::optional<std::string> Greeting() const;
    void SetGreeting(bool on, std::optional<std::string> text);

    BridgeConfig Config() const;

  private:
    XmlElement IdentifyReply() const;

    mutable std::mutex mutex_;
    BridgeConfig config_;
};

}  // namespace vbench
