#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/model.h"
#include "capture/adapter.h"
#include "counters.h"
#include "faults.h"
#include "ftdi/config.h"
#include "ftdi/faults.h"
#include "usb/pipes.h"
#include "virtual_hw/protocol.h"

namespace vbench {

// FTDI USB-serial converters (kind 3) on the virtual-hardware socket, each with a bridge behind its
// serial line or nothing. The host's bytes reach the bridge and the bridge's reply bytes come back as
// DATA events, only while the converter runs at the bridge's line settings (else they are garbled and
// lost). With XON/XOFF flow control set, an XOFF from the bridge holds the host's writes until XON.
//
// Same shape as the USB front: the socket's thread calls the request side, one worker thread per
// converter runs the command lines, messages collect in an outbox the server drains.
class FtdiFront {
  public:
    using Clock = std::chrono::steady_clock;
    using Outbox = std::vector<std::pair<int, std::vector<uint8_t>>>;

    FtdiFront(FaultState& faults, Counters& counters);
    ~FtdiFront();
    FtdiFront(const FtdiFront&) = delete;
    FtdiFront& operator=(const FtdiFront&) = delete;

    // Before Start. `model` may be null (a converter with nothing behind it).
    void AddConverter(const FtdiConfig& config, BridgeModel* model);
    void Start(std::function<uint32_t()> new_id, std::function<void()> wake);
    void Stop();

    // --- called by the socket's thread ---
    bool HandleRequest(int fd, bool holds_other, const VhwHeader& header, const uint8_t* payload, size_t size,
                       Outbox* out);
    void Collect(Outbox* out);
    std::optional<Clock::time_point> NextDeadline();
    void ConnectionClosed(int fd);
    bool HoldsOpen(int fd);

    // --- control commands (any thread); `index` is the converter's, in scenario order ---
    size_t count();
    std::string Plug(size_t index);
    std::string Unplug(size_t index);
    // "plugged=yes id=7 location=ftdi-0 serial=FT0 opens=1 baud=921600 line=8N1 flow=xonxoff xoff=no
    // fault=none"
    std::optional<std::string> Describe(size_t index);
    std::optional<FtdiFaultSetting> Fault(size_t index);
    bool SetFault(size_t index, const FtdiFaultSetting& setting);
    // The bridge behind the converter sends XOFF (true) or XON.
    bool SetXoff(size_t index, bool xoff);
    // Lines bridge `bridge` sends on its own, to every open converter it sits behind.
    void Broadcast(size_t bridge, const std::vector<std::string>& lines);
    void Restore();
    // Runs `action` on converter `index`'s capture adapter under the front's lock; an error text
    // when the converter has none.
    std::string WithCapture(size_t index, const std::function<std::string(CaptureAdapter&)>& action);

  private:
    struct PendingWrite {
        uint32_t request_id = 0;
        std::string data;
        std::optional<Clock::time_point> deadline;
    };
    struct Slot;
    struct Open {
        uint64_t token = 0;
        int fd = -1;
        Slot* slot = nullptr;
        bool gone = false;
        UsbLineAssembler lines{false};
        std::deque<PendingWrite> held;
    };
    struct Slot {
        size_t index = 0;
        FtdiConfig config;
        BridgeModel* model = nullptr;
        bool plugged = false;
        uint32_t id = 0;
        FtdiFaultState faults;
        uint32_t baud = 9600;          // the chip's power-up settings
        uint32_t line = 8 | (1u << 8);  // 8N1
        uint32_t flow = 0;
        bool xoff = false;
        std::deque<std::pair<uint64_t, UsbCommandLine>> work;
        std::condition_variable work_ready;
        std::thread worker;
        std::unique_ptr<CaptureAdapter> capture;
        // Bytes the chip took that never went out on the line (a capture fault); a
        // transmit purge drops them.
        std::string tx_queue;

        // A capture adapter streams whatever the converter's settings (the port never sets a speed).
        bool LineMatches() const { return capture || (baud == config.baud && line == (8u | (1u << 8))); }
        bool Holding() const { return xoff && (flow & 0xFF) == 3; }
    };

    void Work(Slot* slot);
    void RunLine(Slot* slot, uint64_t token, const UsbCommandLine& line);
    // Hands the host's bytes to the bridge behind the converter (lock held).
    void Take(Open& open, const std::string& data);
    void SendData(Slot& slot, std::optional<uint64_t> token, const std::string& bytes);
    Slot* SlotById(uint32_t id);
    std::vector<uint8_t> DeviceRecord(const Slot& slot) const;
    void Send(int fd, uint16_t type, uint32_t request_id, uint32_t status, const std::vector<uint8_t>& payload);
    void PlugLocked(Slot& slot);
    void UnplugLocked(Slot& slot);
    void ReleaseHeld(Slot& slot);
    // The capture adapters' stream: every millisecond, what each has due goes to its open converter.
    void Stream();

    FaultState& faults_;
    Counters& counters_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::map<int, Open> opens_;
    std::set<int> watchers_;
    Outbox outbox_;
    uint64_t next_token_ = 1;
    std::function<uint32_t()> new_id_;
    std::function<void()> wake_;
    bool started_ = false;
    bool stopping_ = false;
    std::condition_variable stream_stop_;
    std::thread streamer_;
};

}  // namespace vbench
