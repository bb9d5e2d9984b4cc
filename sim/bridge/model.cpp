/*
 * Runs one simulated bridge: a host's line is parsed, dispatched to its command handler and
 * answered, together with any lines the bridge sends unasked. One mutex guards the state shared by
 * host lines, test access and the polling thread; private helpers expect it to be held and do not
 * take it. After a command, a module action or a round of polls, the attention lines are compared
 * with their last known levels, which yields reports, runs automatic responses and wakes waiting
 * commands. The polling thread starts on demand and passes its lines to a sink with the mutex
 * released. Shutdown stops waits and polling for good.
 */
#include "bridge/model.h"

#include <chrono>
#include <cstdio>

#include "bridge/auto_response.h"
#include "bridge/commands/handlers.h"
#include "bridge/commands/program.h"
#include "bridge/command_line.h"

namespace vbench {

BridgeModel::BridgeModel(BridgeConfig config) {
    state_.config = std::move(config);
    state_.targets.resize(state_.config.targets);
    for (const auto& module : state_.config.modules) {
        // The modules are held by pointer, so the one handed to its HID front keeps its address
        // while the vector grows.
        state_.modules.push_back(std::make_unique<Rmi4Module>(module));
        if (module.hid_over_i2c)
            state_.hid_fronts[module.target] = std::make_unique<I2cHidFront>(module, *state_.modules.back());
    }
    // Done once the modules exist, so that the first comparison in AttentionChanges does not
    // report the resting level as a move.
    for (size_t i = 0; i < state_.targets.size(); ++i)
        state_.targets[i].line_high = LineHigh(static_cast<uint16_t>(i));
    // Called with mutex_ held by HandleLine's lock.
    state_.wait_for_line = [this](uint16_t target, bool high, uint32_t ms) {
        // The calling thread already holds the mutex, and locking it again would deadlock.
        // Adopting it lets wait_for give it up while the thread sleeps, so that other threads can
        // move the line.
        std::unique_lock<std::mutex> lock(mutex_, std::adopt_lock);
        bool reached = line_changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                              [&] { return stopping_ || LineHigh(target) == high; });
        // Gives up ownership without unlocking. The lock in HandleLine still counts on holding the
        // mutex and unlocks it later.
        lock.release();
        // A shutdown ends the wait early and counts as a line not reached.
        return reached && !stopping_;
    };
    state_.line_high = [this](uint16_t target) { return LineHigh(target); };
    // Called with mutex_ held, from a handled line.
    state_.polls_changed = [this] { StartPolling(); };
}

BridgeModel::~BridgeModel() {
    // The polling thread uses the members, so it has to be stopped before they are destroyed.
    Shutdown();
}

void BridgeModel::SetUnsolicitedSink(std::function<void(const std::vector<std::string>&)> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = std::move(sink);
}

// Needs mutex_ held. The first call creates the thread, and later ones just wake it to look at the
// due times again. Once stopping_ is set no thread is started, as nobody might be left to join it.
void BridgeModel::StartPolling() {
    if (!poller_.joinable() && !stopping_) poller_ = std::thread([this] { PollLoop(); });
    poll_wake_.notify_all();
}

// Holds the mutex except while it sleeps or calls the sink.
void BridgeModel::PollLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Handed to both calls below, which can set the time to wake up. If it stays empty, the
        // thread sleeps until StartPolling or Shutdown wakes it.
        std::optional<std::chrono::steady_clock::time_point> next;
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::string> lines = RunDuePolls(state_, now, &next);
        // A late PS/2 device's bytes.
        std::vector<std::string> late = state_.TakeDueLines(now, &next);
        lines.insert(lines.end(), late.begin(), late.end());
        // A poll that reads the interrupt status moves the attention line.
        std::vector<std::string> changes = AttentionChanges();
        lines.insert(lines.end(), changes.begin(), changes.end());
        if (!lines.empty()) {
            // The sink is copied under the lock and called without it, so it may call back into
            // the model without a deadlock, and SetUnsolicitedSink may replace it meanwhile.
            auto sink = sink_;
            lock.unlock();
            if (sink) sink(lines);
            lock.lock();
            // The state may have changed while the lock was released, so the due times and
            // stopping_ are looked at again before any sleep.
            continue;
        }
        if (next) {
            // An early wake-up does no harm, since the loop works out afresh what is due.
            poll_wake_.wait_until(lock, *next);
        } else {
            poll_wake_.wait(lock);
        }
    }
}

BridgeConfig BridgeModel::Config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.config;
}

// A configured text wins. Without one the greeting is built from the serial number, so 1234 gives
// "bridge 1234 ready".
std::optional<std::string> BridgeModel::Greeting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.config.greeting) return std::nullopt;
    if (!state_.config.greeting_text.empty()) return state_.config.greeting_text;
    return "bridge " + std::to_string(state_.config.serial_number) + " ready";
}

// Without a text the earlier one is kept, so a greeting can be turned off and on again unchanged.
void BridgeModel::SetGreeting(bool on, std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.config.greeting = on;
    if (text) state_.config.greeting_text = *text;
}

// Takes no lock, because Dispatch calls it with mutex_ held.
XmlElement BridgeModel::IdentifyReply() const {
    const BridgeConfig& config = state_.config;
    char id[16];
    std::snprintf(id, sizeof id, "%x", config.bridge_type);
    std::string version = config.firmware;
    if (config.build) version += "." + std::to_string(*config.build);
    XmlElement element{"identify", {}, {}};
    element.Set("id", id);
    element.Set("version", version);
    element.Set("tplx", config.protocol);
    element.Set("info", config.info);
    element.Set("boardRevision", std::to_string(config.board_revision));
    element.Set("serialNumber", std::to_string(config.serial_number));
    return element;
}

// The order of the tests matters: what must be answered during programming comes first, then the
// commands for the bridge as a whole, then those that need a target. Needs mutex_ held.
XmlElement BridgeModel::Dispatch(const CommandLine& command) {
    const std::string& word = command.word;
    // The empty line is the host's "are you there": it must always be answered.
    if (word.empty()) return OkReply();
    if (word == "identify") {
        if (command.target) return ErrorReply(kCmdNotTargetSpecific, "identify takes no target");
        if (!command.tokens.empty()) return ErrorReply(kTooManyParameters, "identify takes no parameters");
        return IdentifyReply();
    }
    // Has to come before the next test, which would refuse a record as a word that is not allowed.
    if (IsProgramRecord(state_, command)) return HandleProgramRecord(state_, command);
    if (state_.program.active && !AllowedWhileProgramming(command))
        return ErrorReply(300, "programming in progress");
    if (word == "program") return HandleProgram(state_, command);
    if (word == "calibrate") return HandleCalibrate(state_, command);
    // With a target, "reset" is the ASIC debugger's.
    if (word == "reset" && !command.target) return HandleBridgeReset(state_, command);
    if (word == "set") return HandleSet(state_, command);

    using Handler = XmlElement (*)(BridgeState&, uint16_t, const CommandLine&);
    // The commands below share one signature, so their target is checked once at the end and the
    // handlers get a valid index.
    Handler handler = nullptr;
    if (word == "config") handler = HandleConfig;
    if (word == "power") handler = HandlePower;
    if (word == "measure") handler = HandleMeasure;
    if (word == "asic") handler = HandleAsic;
    // A bridge without pins knows no gpio lines.
    if (word == "gpio" && state_.config.gpio) handler = HandleGpio;
    if (word == "rmi") handler = HandleRmi;
    if (word == "mem") handler = HandleMem;
    if (IsDebugCommand(word)) handler = HandleDebug;
    if (word == "mep" || word == "ps2" || word == "quad" || word == "acw") handler = HandlePacket;
    // An unknown word is reported as such even when the target is missing too.
    if (!handler) return ErrorReply(state_.config.unknown_command_error, "unknown command");
    if (!command.target) return ErrorReply(kMissingParameter, word + " needs a target");
    // Checked before the cast to 16 bits, which would turn target 65536 into 0.
    if (*command.target >= state_.targets.size()) return ErrorReply(kIllegalValue, "no such target");
    return handler(state_, static_cast<uint16_t>(*command.target), command);
}

// Parsing needs no lock. A line that fails it changes nothing, and lines already pending wait for
// the next good one.
LineOutcome BridgeModel::HandleLine(std::string_view line) {
    CommandLine command;
    ParseFailure failure;
    if (!ParseCommandLine(line, &command, &failure)) return {ErrorReply(failure.code, failure.message), {}};
    LineOutcome outcome;
    uint32_t delay_ms = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outcome.reply = Dispatch(command);
        // Lines queued by handlers go ahead of the attention changes. The clear is needed because
        // a vector that was moved from has no promised content.
        outcome.unsolicited = std::move(state_.pending_lines);
        state_.pending_lines.clear();
        // Runs after Dispatch, so a move caused by this command is returned along with its reply.
        auto changes = AttentionChanges();
        outcome.unsolicited.insert(outcome.unsolicited.end(), changes.begin(), changes.end());
        ShapeProgramReply(state_, &outcome.reply, &delay_ms);
    }
    // A slowed programmer: the reply waits without holding the bridge.
    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return outcome;
}

bool BridgeModel::LineHigh(uint16_t target) {
    Rmi4Module* module = state_.ModuleAt(target);
    // A HID-over-I2C module asserts its interrupt while an input report waits.
    I2cHidFront* front = state_.HidFrontAt(target);
    if (front) return !front->InterruptAsserted();
    // Without an asserting module the line rests at its inactive level.
    bool asserted = module && module->AttentionAsserted();
    bool active_high = module && module->config().attention_active_high;
    // An active-low module gives low while it asserts and high at rest; active-high is the
    // reverse. With no module both flags are false, so the line reads high.
    return asserted ? active_high : !active_high;
}

// Compares each target's level with the stored one and stores the new level, so a move is reported
// once. Needs mutex_ held.
std::vector<std::string> BridgeModel::AttentionChanges() {
    std::vector<std::string> lines;
    bool changed = false;
    // An automatic response may itself move the line (reading the interrupt status releases it),
    // so look again after one ran; a response runs at most once per pass and target.
    constexpr int kMaxPasses = 4;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        bool again = false;
        for (size_t i = 0; i < state_.targets.size(); ++i) {
            TargetState& t = state_.targets[i];
            bool high = LineHigh(static_cast<uint16_t>(i));
            const bool moved = high != t.line_high;
            if (moved) {
                t.line_high = high;
                changed = true;
                // The host hears of a move only in the directions it asked for, but the stored
                // level is updated either way. Target 0 is reported without a target number.
                if (high ? t.attention.high : t.attention.low) {
                    std::string text =
                        "<line name=\"attn\" state=\"" + std::string(high ? "high" : "low") + "\"";
                    if (i != 0) text += " target=\"" + std::to_string(i) + "\"";
                    lines.push_back(text + "/>");
                }
            }
            // Called for a line that did not move as well; the flag tells the two cases apart.
            auto responses = RunAttentionResponses(state_, static_cast<uint16_t>(i), moved, high);
            if (!responses.empty()) {
                lines.insert(lines.end(), responses.begin(), responses.end());
                again = true;
            }
        }
        // Ends as soon as a pass runs no response. After four passes it stops regardless, so
        // responses that keep triggering one another cannot hold the bridge forever.
        if (!again) break;
    }
    // Wakes commands blocked in wait_for_line. They read the level again once they get the mutex,
    // so a move undone within this call does not satisfy them.
    if (changed) line_changed_.notify_all();
    return lines;
}

// Without a target the first configured module is used. The action runs with mutex_ held, so it
// must not call a method of the model that locks it. Lines caused by the action go to the caller
// and not to the sink; if no module is found, nothing is added.
bool BridgeModel::WithModule(std::optional<uint16_t> target, const std::function<void(Rmi4Module&)>& action,
                             std::vector<std::string>* unsolicited) {
    std::lock_guard<std::mutex> lock(mutex_);
    Rmi4Module* module = nullptr;
    if (target) {
        module = state_.ModuleAt(*target);
    } else if (!state_.modules.empty()) {
        module = state_.modules.front().get();
    }
    if (!module) return false;
    action(*module);
    auto lines = AttentionChanges();
    unsolicited->insert(unsolicited->end(), lines.begin(), lines.end());
    return true;
}

bool BridgeModel::WithAsic(uint16_t target, const std::function<void(AsicUnit&)>& action) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked first so that no debugger unit is asked for on a target the bridge does not have.
    if (target >= state_.targets.size()) return false;
    action(state_.AsicAt(target));
    return true;
}

std::optional<std::string> BridgeModel::DescribeTarget(uint16_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (target >= state_.targets.size()) return std::nullopt;
    const TargetState& t = state_.targets[target];
    std::string attention =
        t.attention.high ? (t.attention.low ? "high,low" : "high") : (t.attention.low ? "low" : "none");
    // Eight characters hold "none" as well as the four hex digits of a 16-bit address and the
    // closing zero.
    char bus_address[8] = "none";
    if (t.bus_address) std::snprintf(bus_address, sizeof bus_address, "%x", *t.bus_address);
    return std::string("bus=") + BusKindName(t.bus) + " base64=" + (t.base64 ? "yes" : "no") +
           " attn=" + attention + " powered=" + (t.powered ? "yes" : "no") + " vdd=" + std::to_string(t.vdd) +
           " vpu=" + std::to_string(t.vpu) + " vled=" + std::to_string(t.vled) +
           " vddtx=" + std::to_string(t.vddtx) + " bus-addr=" + bus_address +
           " line=" + (t.line_high ? "high" : "low") + " backdoor=" + (t.backdoor ? "yes" : "no") +
           " poll-start=" + PollStartText(t.auto_responses) +
           " pull-ups=" + (t.pullups_seen.empty() ? std::string("none") : t.pullups_seen);
}

std::optional<std::string> BridgeModel::DescribeHidFront(uint16_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    I2cHidFront* front = state_.HidFrontAt(target);
    if (!front) return std::nullopt;
    return front->Describe();
}

// Puts targets, modules and firmware back to their starting state; the number of targets and the
// modules themselves stay.
void BridgeModel::Restore() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& target : state_.targets) target = TargetState{};
    for (auto& module : state_.modules) {
        module->Restore();
        // The front is restored before the level is read, because LineHigh asks the front first.
        // Storing that level keeps the restore from showing up later as a move.
        if (I2cHidFront* front = state_.HidFrontAt(module->target())) front->Restore();
        state_.targets[module->target()].line_high = LineHigh(module->target());
    }
    state_.options.clear();
    state_.asics.clear();
    state_.late_lines.clear();
    RestoreProgrammer(state_);
}

// The action runs under the lock and no attention check follows, so a line it moves is noticed at
// the next handled line, module action or poll round.
void BridgeModel::WithState(const std::function<void(BridgeState&)>& action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action(state_);
}

void BridgeModel::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a thread which has just tested the flag and is about to
        // sleep cannot miss the wake-up below. The block then ends, because the polling thread
        // needs the mutex to see the flag and leave.
        stopping_ = true;
    }
    line_changed_.notify_all();
    poll_wake_.notify_all();
    // A sink runs on the polling thread and may end up here, and a thread cannot join itself.
    // After a join the thread is no longer joinable, so the destructor may call this again.
    if (poller_.joinable() && poller_.get_id() != std::this_thread::get_id()) poller_.join();
}

}  // namespace vbench
