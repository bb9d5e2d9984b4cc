#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hid/device.h"
#include "ftdi/front.h"
#include "usb/front.h"
#include "virtual_hw/protocol.h"

namespace vbench {

// The virtual-hardware socket: serves the scenario's HID devices to the platform's virtual backend
// (enumeration, open/close, output reports, features, input, arrival and removal events). One thread
// runs every connection; devices and connections share one lock, which the control commands take too.
class VirtualHwServer {
  public:
    explicit VirtualHwServer(const std::vector<HidConfig>& devices);
    ~VirtualHwServer();
    VirtualHwServer(const VirtualHwServer&) = delete;
    VirtualHwServer& operator=(const VirtualHwServer&) = delete;

    // Listens on a SOCK_SEQPACKET Unix socket at `path` (a stale file there is replaced).
    bool Start(const std::string& path, std::string* error);
    void Stop();

    // Serves kind-2 requests from `usb` too (set before Start; `usb` outlives the server's thread).
    void AttachUsb(UsbFront* usb) { usb_ = usb; }
    // Serves kind-3 requests from `ftdi` too (same terms).
    void AttachFtdi(FtdiFront* ftdi) { ftdi_ = ftdi; }
    // A device ID for any kind: unique while the bench runs.
    uint32_t NewDeviceId() { return next_id_++; }
    // Makes the socket's thread look at its queues and the USB outbox.
    void WakeLoop() { Wake(); }

    size_t device_count() const { return slots_.size(); }
    // Plugging gives the device a new ID and a fresh power-up; false when it is already in that state.
    bool Plug(size_t index);
    bool Unplug(size_t index);
    // Runs `action` on a device under the lock, then reports any attention change it caused.
    bool WithDevice(size_t index, const std::function<void(HidDevice&)>& action);
    // Sends an input report as the device (any collection) to every connection that has it open.
    bool SendInput(size_t index, const std::vector<uint8_t>& report);
    // "plugged=yes id=3 opens=1 mode=0 ..." or nullopt for a bad index.
    std::optional<std::string> Describe(size_t index);
    // Devices back to the scenario's plug state, powered up afresh, faults off.
    void Restore();

  private:
    using Clock = std::chrono::steady_clock;
    struct Outgoing {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        bool droppable = false;
    };
    struct Connection {
        int fd = -1;
        std::deque<Outgoing> queue;
        std::optional<uint32_t> opened;  // device ID
        bool query_only = false;
        bool device_gone = false;
        bool watching = false;
    };
    struct Slot {
        std::unique_ptr<HidDevice> device;
        bool plugged = false;
        uint32_t id = 0;
        // Times the device came back under a new location after a reset.
        uint32_t moves = 0;
        // Input reports on their way, in order: each goes, when due, to every
        // connection that has the device open then (as hidraw hands a report
        // to each file open when it arrives, one opened after a request too).
        std::deque<Outgoing> inputs;
    };

    void Loop();
    // Reads one packet; false when the connection is to be closed.
    bool Receive(Connection& connection);
    bool HandleRequest(Connection& connection, const VhwHeader& header, const uint8_t* payload, size_t size);
    // What a HID request earned: its status and reply payload, and the device outcome to apply after
    // the reply is queued (input reports, unplugging). False when the payload cannot be read.
    struct HidAnswer {
        uint32_t status = kVhwOk;
        VhwWriter reply;
        Slot* slot = nullptr;
        HidOutcome outcome;
    };
    bool HandleHid(Connection& connection, uint16_t type, VhwReader& reader, HidAnswer* answer);
    void Queue(Connection& connection, std::vector<uint8_t> bytes, uint32_t delay_ms = 0,
               bool droppable = false);
    // Sends what is due; false on a broken connection.
    bool Flush(Connection& connection);
    void Wake();
    // Queues USB messages on their connections.
    void Deliver(UsbFront::Outbox& messages);

    Slot* SlotById(uint32_t id);
    std::vector<uint8_t> DeviceRecord(const Slot& slot) const;
    void EmitInputs(Slot& slot, const std::vector<HidInput>& inputs);
    // Hands the slot's due input reports (all of them: `all`) to the
    // connections that have the device open.
    void DueInputs(Slot& slot, bool all = false);
    void PlugLocked(Slot& slot, bool power_up = true);
    void UnplugLocked(Slot& slot);
    void AfterOutcome(Slot& slot, const HidOutcome& outcome);

    std::mutex mutex_;
    std::vector<Slot> slots_;
    const std::vector<HidConfig> configs_;
    std::map<int, Connection> connections_;
    std::atomic<uint32_t> next_id_{1};
    UsbFront* usb_ = nullptr;
    FtdiFront* ftdi_ = nullptr;
    std::string path_;
    int listen_fd_ = -1;
    // Other threads wake the loop at any time, so the descriptor stays open (and
    // unchanged) until the server is destroyed.
    std::atomic<int> wake_fd_{-1};
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vbench
