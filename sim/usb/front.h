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
#include "counters.h"
#include "faults.h"
#include "scenario/file.h"
#include "usb/faults.h"
#include "usb/pipes.h"
#include "virtual_hw/protocol.h"

namespace vbench {

// The bridges served as USB devices (kind 2) on the virtual-hardware socket. Bulk OUT takes command
// lines for the bridge model, bulk IN gives the reply bytes (shaped by the same faults as on the TCP
// front), the interrupt endpoint gives the lines the bridge sends on its own.
//
// The socket's thread calls the request side with its own lock held; this object has a lock of its
// own below it and never calls back into the server, except through the wake-up. One worker thread
// per device runs the command lines, so a line that waits (an attention wait) holds up only its
// own bridge. Messages for connections collect in an outbox that the server drains.
class UsbFront {
  public:
    using Clock = std::chrono::steady_clock;
    // Messages to send: the connection (socket descriptor) and the whole message.
    using Outbox = std::vector<std::pair<int, std::vector<uint8_t>>>;

    // Endpoint addresses of every bridge device.
    static constexpr uint8_t kBulkOut = 0x01;
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kInterruptIn = 0x82;

    UsbFront(FaultState& faults, Counters& counters);
    ~UsbFront();
    UsbFront(const UsbFront&) = delete;
    UsbFront& operator=(const UsbFront&) = delete;

    // Serves bridge `bridge` (scenario order) as a USB device. Before Start.
    void AddBridge(size_t bridge, BridgeModel& model, const BridgeConfig& config);
    // Plugs the devices the scenario plugs and starts the workers. `new_id` hands out device IDs
    // (shared with the other kinds); `wake` makes the socket's thread drain the outbox.
    void Start(std::function<uint32_t()> new_id, std::function<void()> wake);
    void Stop();

    // --- called by the socket's thread ---
    // Answers one kind-2 request of connection `fd`; false when its payload cannot be read (the
    // connection is then closed). `holds_hid` tells that the connection has a HID device open.
    bool HandleRequest(int fd, bool holds_hid, const VhwHeader& header, const uint8_t* payload, size_t size,
                       Outbox* out);
    // Serves what became ready, ends the transfers whose time ran out, and drains the outbox.
    void Collect(Outbox* out);
    // When Collect next has something to do by itself.
    std::optional<Clock::time_point> NextDeadline();
    // Forgets a connection that closes (its open device, watch and transfers).
    void ConnectionClosed(int fd);
    bool HoldsOpen(int fd);

    // --- control commands (any thread); `bridge` is the scenario index ---
    bool Serves(size_t bridge);
    // Empty on success, else the reason.
    std::string Plug(size_t bridge);
    std::string Unplug(size_t bridge);
    // "plugged=yes id=5 location=1-1 serial=1234 opens=1 fault=none"
    std::optional<std::string> Describe(size_t bridge);
    std::optional<UsbFaultSetting> Fault(size_t bridge);
    bool SetFault(size_t bridge, const UsbFaultSetting& setting);
    // Reply bytes the bridges' devices hold that their openers have not read yet (due or not).
    size_t WaitingBytes();
    // Lines the bridge sends on its own, to the interrupt endpoint of every open of its device.
    void Broadcast(size_t bridge, const std::vector<std::string>& lines);
    // A custom device event of a kernel-driver device to the connection that has it open; empty on
    // success, else the reason.
    std::string RaiseCustomEvent(size_t bridge, const uint8_t (&guid)[16], const std::string& data);
    // Devices back to the scenario's plug state, faults off.
    void Restore();

  private:
    struct PendingIn {
        uint8_t endpoint = 0;
        uint32_t request_id = 0;
        uint32_t length = 0;
        std::optional<Clock::time_point> deadline;
    };
    struct PendingOut {
        uint8_t endpoint = 0;
        uint32_t request_id = 0;
        std::optional<Clock::time_point> deadline;
    };
    struct Slot;
    // One connection's open of a device, with the pipes as that host sees them.
    struct Open {
        uint64_t token = 0;
        int fd = -1;
        Slot* slot = nullptr;
        uint32_t device_id = 0;
        uint8_t kind = kVhwKindUsb;
        bool gone = false;
        // Kernel-driver opens: the pipes opened on the device, and whether interrupt data is signalled.
        bool pipe_out = false;
        bool pipe_in = false;
        bool interrupt_connected = false;
        UsbLineAssembler lines{false};
        UsbBulkQueue bulk_in;
        std::string interrupt;  // unsolicited bytes not yet taken
        std::vector<PendingIn> ins;
        std::vector<PendingOut> outs;
    };
    struct WorkItem {
        uint64_t token = 0;
        UsbCommandLine line;
        std::string writer;  // the process that sent the line (module/writers.h)
    };
    struct Slot {
        size_t bridge = 0;
        BridgeModel* model = nullptr;
        UsbConfig config;
        std::optional<std::string> serial;
        uint16_t bcd_device = 0;
        bool nul_terminator = false;  // old firmware: lines end in NUL
        std::vector<uint8_t> identify;  // the kernel driver's 132-byte identify record
        bool plugged = false;
        uint32_t id = 0;
        UsbFaultState faults;
        std::deque<WorkItem> work;
        std::vector<WriteStep> held;  // a reply held back until the next line arrives
        std::condition_variable work_ready;
        std::thread worker;
    };

    void Work(Slot* slot);
    // Runs one line on the model and puts its reply on the opener's bulk IN (lock not held).
    void RunLine(Slot* slot, const WorkItem& item);

    Slot* SlotOfBridge(size_t bridge);
    Slot* SlotById(uint32_t id);
    std::vector<uint8_t> DeviceRecord(const Slot& slot) const;
    bool HasEndpoint(const Slot& slot, uint8_t endpoint, bool in) const;
    // The transfer endpoints an open may use: a kernel-driver open only the pipes it opened.
    bool OpenHasEndpoint(const Open& open, uint8_t endpoint, bool in) const;
    static uint8_t KindOf(const Slot& slot) { return slot.config.kernel_driver ? kVhwKindKernelDriver : kVhwKindUsb; }
    void Send(int fd, uint8_t kind, uint16_t type, uint32_t request_id, uint32_t status,
              const std::vector<uint8_t>& payload);
    // A payload that cannot be read: the connection is closed.
    static constexpr uint32_t kVhwMalformed = 0xFFFFFFFF;
    // The kernel-driver requests OPEN_PIPE and IOCTL of an opened device (lock held); the status.
    uint32_t HandleKernelDriverRequest(Open& open, uint16_t type, VhwReader& reader, VhwWriter* reply);
    uint32_t Ioctl(Open& open, uint32_t code, uint32_t out_length, VhwReader& input, VhwWriter* reply);
    // Tells a kernel-driver open that interrupt data waits (when it asked to be told).
    void SignalInterrupt(Open& open);
    static std::vector<uint8_t> IdentifyRecord(const BridgeConfig& config);
    void PlugLocked(Slot& slot);
    void UnplugLocked(Slot& slot);
    void DeliverUnsolicited(Slot& slot, const std::vector<std::string>& lines);
    // Answers the waiting IN transfers of `open` that can be answered now.
    void Serve(Open& open, Clock::time_point now);
    // Answers every outstanding transfer of `open` (of `endpoint` only, when given) with `status`.
    void EndTransfers(Open& open, uint32_t status, std::optional<uint8_t> endpoint);
    void CloseOpen(Open& open, uint32_t status);

    FaultState& faults_;
    Counters& counters_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::map<int, Open> opens_;  // by connection: one open device per connection
    std::set<int> watchers_;
    Outbox outbox_;
    uint64_t next_token_ = 1;
    std::function<uint32_t()> new_id_;
    std::function<void()> wake_;
    bool started_ = false;
    bool stopping_ = false;
};

}  // namespace vbench
