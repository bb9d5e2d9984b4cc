/*
 * Answers command lines for one bridge from its stored configuration. HandleLine parses a line,
 * then picks an acknowledgement, the identify reply or an error, while Greeting and SetGreeting
 * handle the greeting text. One mutex guards the configuration, and callers get copies, so they
 * hold no reference into it once the lock is released.
 */
#include "bridge_model.h"

#include <cstdio>

#include "command_line.h"

namespace vbench {

BridgeModel::BridgeModel(BridgeConfig config) : config_(std::move(config)) {}

BridgeConfig BridgeModel::Config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

std::optional<std::string> BridgeModel::Greeting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!config_.greeting) return std::nullopt;
    if (!config_.greeting_text.empty()) return config_.greeting_text;
    return "bridge " + std::to_string(config_.serial_number) + " ready";
}

// Without a text the earlier one stays; an empty text brings back the line built from the serial
// number.
void BridgeModel::SetGreeting(bool on, std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_.greeting = on;
    if (text) config_.greeting_text = *text;
}

// Takes no lock: HandleLine already holds mutex_, which is not recursive, so locking here or
// calling Config would deadlock.
XmlElement BridgeModel::IdentifyReply() const {
    char id[16];
    std::snprintf(id, sizeof id, "%x", config_.bridge_type);
    std::string version = config_.firmware;
    // Firmware `1.2` with build 7 becomes `1.2.7`.
    if (config_.build) version += "." + std::to_string(*config_.build);
    XmlElement element{"identify", {}};
    element.Set("id", id);
    element.Set("version", version);
    element.Set("tplx", config_.protocol);
    element.Set("info", config_.info);
    element.Set("boardRevision", std::to_string(config_.board_revision));
    element.Set("serialNumber", std::to_string(config_.serial_number));
    return element;
}

std::optional<XmlElement> BridgeModel::HandleLine(std::string_view line) {
    CommandLine command;
    ParseFailure failure;
    if (!ParseCommandLine(line, &command, &failure)) return ErrorReply(failure.code, failure.message);

    std::lock_guard<std::mutex> lock(mutex_);
    // The empty line is the host's "are you there": it must always be answered.
    if (command.word.empty()) return OkReply();
    if (command.word == "identify") {
        // A line with both a target and parameters gets this error, as the target is checked
        // first.
        if (command.target) return ErrorReply(kCmdNotTargetSpecific, "identify takes no target");
        if (!command.tokens.empty()) return ErrorReply(kTooManyParameters, "identify takes no parameters");
        return IdentifyReply();
    }
    return ErrorReply(kUnknownCommand, "unknown command");
}

}  // namespace vbench
