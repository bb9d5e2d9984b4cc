#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/state.h"
#include "bridge/command_line.h"
#include "scenario/file.h"
#include "bridge/xml_reply.h"

namespace vbench {

// What one command line earned: the reply (or none) and the lines the bridge sends on its own
// because of it (attention changes), to go out after the reply.
struct LineOutcome {
    std::optional<XmlElement> reply;
    std::vector<std::string> unsolicited;
};

// One bridge: its identity, targets and the RMI4 modules on them. Every front that reaches this
// bridge shares the one model, so calls are serialised here.
class BridgeModel {
  public:
    explicit BridgeModel(BridgeConfig config);
    ~BridgeModel();
    BridgeModel(const BridgeModel&) = delete;
    BridgeModel& operator=(const BridgeModel&) = delete;

    // The reply the bridge gives to one command line (without its terminator).
    LineOutcome HandleLine(std::string_view line);

    // The greeting line (without its line feed) sent to a new TCP connection, or none.
    std::optional<std::string> Greeting() const;
    void SetGreeting(bool on, std::optional<std::string> text);

    BridgeConfig Config() const;

    // Runs `action` on the module of `target` (the bridge's first module when none is named) under
    // the bridge's lock. False when there is no such module. Attention changes the action causes
    // are added to `unsolicited`.
    bool WithModule(std::optional<uint16_t> target, const std::function<void(Rmi4Module&)>& action,
                    std::vector<std::string>* unsolicited);
    // Runs `action` on the ASIC of `target` under the bridge's lock; false when there is no such
    // target.
    bool WithAsic(uint16_t target, const std::function<void(AsicUnit&)>& action);
    // Runs `action` on the bridge's whole state under the bridge's lock (control commands).
    void WithState(const std::function<void(BridgeState&)>& action);
    // "bus=... powered=... ..." for the control channel; nullopt when the target does not exist.
    std::optional<std::string> DescribeTarget(uint16_t target);
    // "inputs=N mode=M power=on|off resets=R" of the target's HID-over-I2C front; nullopt without one.
    std::optional<std::string> DescribeHidFront(uint16_t target);
    // Back to the state at bench start: targets unconfigured and unpowered, modules restored.
    void Restore();
    // Ends every attention wait at once and stops the polled responses (the bench is stopping).
    void Shutdown();
    // Where the lines the bridge sends on its own outside any request go (polled responses). Set
    // before the first line is handled; called without the bridge's lock.
    void SetUnsolicitedSink(std::function<void(const std::vector<std::string>&)> sink);

  private:
    XmlElement IdentifyReply() const;
    XmlElement Dispatch(const CommandLine& command);
    // The attention lines for every target whose line level changed since it was last seen.
    std::vector<std::string> AttentionChanges();
    bool LineHigh(uint16_t target);
    // Runs the polled responses as they fall due, until Shutdown.
    void PollLoop();
    void StartPolling();

    mutable std::mutex mutex_;
    std::condition_variable line_changed_;
    bool stopping_ = false;
    BridgeState state_;
    std::condition_variable poll_wake_;
    std::thread poller_;
    std::function<void(const std::vector<std::string>&)> sink_;
};

}  // namespace vbench
