#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// One bridge of a generated scenario; the defaults are the bench's documented example bridge.
struct VbenchBridge {
    uint32_t serial_number = 1234;
    uint32_t bridge_type = 18;
    std::string firmware = "1.25";
    std::optional<uint32_t> build = 7;
    std::string protocol = "1.15";
    std::string info = "Hbx virtual bridge";
    uint32_t board_revision = 3;
    bool greeting = false;
    std::string greeting_text;  // empty: the bench's own "bridge <serial> ready"
    uint16_t tcp_port = 0;
};

struct VbenchScenario {
    std::vector<VbenchBridge> bridges{VbenchBridge{}};
    std::string fault;  // the fault active from the start ("" for none), e.g. "once late 3000"
    std::string extra;  // raw scenario text appended as it stands

    std::string Text() const;
};

// A vbench process started for one test: spawned without a shell on a generated scenario in a
// private temporary folder, stopped (SIGTERM, then SIGKILL) and cleaned up by the destructor.
class VbenchProcess {
  public:
    VbenchProcess() = default;
    ~VbenchProcess();
    VbenchProcess(const VbenchProcess&) = delete;
    VbenchProcess& operator=(const VbenchProcess&) = delete;

    // Starts the bench and waits until it listens. False, with error(), when the program is missing,
    // exits early (a bad scenario) or does not listen before the deadline.
    bool Start(const VbenchScenario& scenario,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));
    bool StartWithText(const std::string& scenario_text,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(20000));
    // Stops the bench and answers its wait status (-1 when it was not running).
    int Stop(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    // The TCP port of a bridge, in scenario order (0 when there is none).
    uint16_t port(size_t bridge = 0) const { return bridge < ports_.size() ? ports_[bridge] : 0; }
    const std::vector<uint16_t>& ports() const { return ports_; }

    // Sends one control command and answers the bench's reply line ("ok ...", "error ...");
    // "error control channel: ..." when the channel itself fails.
    std::string Control(const std::string& command,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // "fault " + fault; true when the bench took it.
    bool SetFault(const std::string& fault);
    // The "counters" reply as name -> value (empty on failure).
    std::map<std::string, uint64_t> Counters();

    static std::string BinaryPath();

  private:
    void RemoveFiles();

    pid_t pid_ = -1;
    std::string dir_;
    std::string control_path_;
    std::vector<uint16_t> ports_;
    std::string error_;
};

}  // namespace orvane::test
