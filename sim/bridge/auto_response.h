#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/state.h"
#include "bridge/command_line.h"
#include "bridge/xml_reply.h"

namespace vbench {

// An rmi line that starts or ends an automatic response ("attnResponse=low|high|none",
// "polledResponse=<ms>|none" among its steps) answers <ok/> and stores the other steps; nullopt for
// an ordinary rmi line.
std::optional<XmlElement> HandleAutoResponseLine(BridgeState& state, uint16_t target,
                                                 const CommandLine& line);

// Runs stored steps as an rmi line would and wraps the reply:
// "<autoResponse><rmi>...</rmi></autoResponse>".
std::string RunAutoResponse(BridgeState& state, uint16_t target, const std::vector<std::string>& steps);

// The attention responses of a target whose line just went to `high` (or that was enabled while
// the line stood at its level).
std::vector<std::string> RunAttentionResponses(BridgeState& state, uint16_t target, bool changed, bool high);

// Runs every polled response that is due at `now`; `next` becomes the earliest next due time (none
// when nothing polls).
std::vector<std::string> RunDuePolls(BridgeState& state, std::chrono::steady_clock::time_point now,
                                     std::optional<std::chrono::steady_clock::time_point>* next);

// When the target's polling began, in nanoseconds of the monotonic clock (the clock a test's
// steady_clock reads), or "none" while nothing polls.
std::string PollStartText(const AutoResponses& responses);

// The refusal for the first bad step of an rmi line, or nullopt (bridge/commands/rmi.cpp).
std::optional<XmlElement> CheckRmiSteps(BridgeState& state, uint16_t target,
                                        const std::vector<std::string>& tokens);

// The steps of an rmi line, checked and run in order (bridge/commands/rmi.cpp). Attention waits
// block only when `allow_waits`; otherwise they look at the line once and fail when it is not at
// the level.
XmlElement RunRmiSteps(BridgeState& state, uint16_t target, const std::vector<std::string>& tokens,
                       bool allow_waits);

}  // namespace vbench
