/*
 * Turns an rmi line that carries a response mode into steps stored on its target, and later runs
 * those steps, rendering each reply as one line of text. A target can hold an attention response
 * and a polled response side by side, and setting or ending one leaves the other alone.
 * HandleAutoResponseLine checks and stores; RunAttentionResponses and RunDuePolls decide when
 * stored steps are due and run them through RunAutoResponse. The polls_changed callback, when set,
 * is called after a poll is stored or dropped.
 */
#include "bridge/auto_response.h"

#include "bridge/command_params.h"

namespace vbench {
namespace {

constexpr uint32_t kMaxPollMs = 600000;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

// Sorts the tokens into a mode and steps first, so the mode may stand anywhere among the steps,
// and writes to the target only after every check has passed.
std::optional<XmlElement> HandleAutoResponseLine(BridgeState& state, uint16_t target,
                                                 const CommandLine& line) {
    std::optional<std::string> attention, polled;
    std::vector<std::string> steps;
    for (const std::string& token : line.tokens) {
        std::optional<std::string>* mode = nullptr;
        if (StartsWith(token, "attnResponse=")) mode = &attention;
        if (StartsWith(token, "polledResponse=")) mode = &polled;
        if (!mode) {
            steps.push_back(token);
            continue;
        }
        // Refuses the same mode twice as well as both modes together, so from here on exactly one
        // of the two can be set.
        if (*mode || (mode == &attention ? polled : attention))
            return ErrorReply(kTooManyParameters, "one response mode per line");
        *mode = token.substr(token.find('=') + 1);
    }
    if (!attention && !polled) return std::nullopt;

    AutoResponses& responses = state.targets[target].auto_responses;
    const std::string& value = attention ? *attention : *polled;
    // Handled before the bus check below, so a response can be ended on a target whose bus no
    // longer carries RMI.
    if (value == "none") {
        if (!steps.empty()) return ErrorReply(kTooManyParameters, "nothing follows a response mode of none");
        if (attention) {
            responses.on_attention.reset();
            responses.run_now = false;
        } else {
            responses.polled.reset();
            if (state.polls_changed) state.polls_changed();
        }
        return OkReply();
    }
    std::optional<uint32_t> poll_ms;
    if (attention) {
        if (value != "low" && value != "high") return IllegalValue("attnResponse");
    } else {
        poll_ms = Decimal(value, kMaxPollMs);
        // A period of 0 would flood the host.
        if (!poll_ms || *poll_ms == 0) return IllegalValue("polledResponse");
    }
    if (!CarriesRmi(state.targets[target].bus)) return TargetNotConfigured();
    // The steps are checked now, so a bad template is refused rather than failing at every run. A
    // wait in a template (a HID report read waits for its data report's interrupt) does not block:
    // each run checks the line's level when the wait comes.
    if (steps.empty()) return MissingParameter("rmi step");
    if (auto refusal = CheckRmiSteps(state, target, steps)) return *refusal;
    if (attention) {
        responses.on_attention = steps;
        responses.attention_high = value == "high";
        // A line already at its level gives no edge to wait for, so the first run is requested
        // here. With "attnResponse=low" and line_high false, both sides are false and run_now
        // becomes true.
        responses.run_now = state.targets[target].line_high == responses.attention_high;
    } else {
        responses.polled = steps;
        responses.poll_ms = *poll_ms;
        responses.poll_started = std::chrono::steady_clock::now();
        // The first poll comes one whole period after the command, not at once.
        responses.next_poll = responses.poll_started + std::chrono::milliseconds(*poll_ms);
        if (state.polls_changed) state.polls_changed();
    }
    return OkReply();
}

std::string RunAutoResponse(BridgeState& state, uint16_t target, const std::vector<std::string>& steps) {
    XmlElement wrapper{"autoResponse", {}, {}};
    wrapper.children.push_back(RunRmiSteps(state, target, steps, false));
    return RenderElement(wrapper);
}

std::vector<std::string> RunAttentionResponses(BridgeState& state, uint16_t target, bool changed, bool high) {
    std::vector<std::string> lines;
    AutoResponses& responses = state.targets[target].auto_responses;
    if (!responses.on_attention) return lines;
    // An edge counts only when it goes to the chosen level; run_now makes the steps due without
    // one.
    const bool due = (changed && high == responses.attention_high) || responses.run_now;
    // Cleared before the steps run and whether or not an edge came too, so enabling a response
    // adds at most one extra run.
    responses.run_now = false;
    if (!due) return lines;
    // Copied: the steps may run a reset that restores the target's state.
    const std::vector<std::string> steps = *responses.on_attention;
    lines.push_back(RunAutoResponse(state, target, steps));
    return lines;
}

std::vector<std::string> RunDuePolls(BridgeState& state, std::chrono::steady_clock::time_point now,
                                     std::optional<std::chrono::steady_clock::time_point>* next) {
    std::vector<std::string> lines;
    next->reset();
    for (size_t i = 0; i < state.targets.size(); ++i) {
        AutoResponses& responses = state.targets[i].auto_responses;
        if (!responses.polled) continue;
        // With next_poll at 1000 ms, poll_ms 50 and now at 1130 ms, one reply is produced and
        // next_poll becomes 1180 ms.
        if (responses.next_poll <= now) {
            const std::vector<std::string> steps = *responses.polled;
            lines.push_back(RunAutoResponse(state, static_cast<uint16_t>(i), steps));
            // Late polls are not made up: the next one is a whole period from now.
            responses.next_poll = now + std::chrono::milliseconds(responses.poll_ms);
        }
        // Compared after the rescheduling above, so a poll that has just run counts with its new
        // time.
        if (!*next || responses.next_poll < **next) *next = responses.next_poll;
    }
    return lines;
}

std::string PollStartText(const AutoResponses& responses) {
    if (!responses.polled) return "none";
    return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                              responses.poll_started.time_since_epoch())
                              .count());
}

}  // namespace vbench
