/*
 * Presents bridges as USB devices. Every slot has a worker thread that takes command lines from
 * the slot's queue, has the bridge model answer them and puts the reply into the bulk queue of the
 * open that sent the line; unsolicited lines go to all live opens of the slot. One mutex guards
 * slots, opens, watchers and the outbox, and is released while the model works. Messages collect
 * in the outbox, and the wake callback announces new work. Bridges are added before Start, which
 * creates the workers; Stop joins them.
 */
#include "usb/front.h"

#include "bridge/state.h"
#include "bridge/command_line.h"
#include "scenario/usb.h"
#include "bridge/xml_reply.h"
#include "module/writers.h"

namespace vbench {
namespace {

// A host that stops reading loses unsolicited lines past this many pending bytes (a bridge drops
// what its interrupt endpoint cannot hand out), and replies past this many unread bytes.
constexpr size_t kMaxInterruptBacklog = 256 * 1024;
constexpr size_t kMaxBulkBacklog = 4 * 1024 * 1024;

// Packs the last two decimal digits of each part into one byte: 3.104 gives 0x03 and 0x04, so
// 0x0304.
uint16_t Bcd(uint32_t major, uint32_t minor) {
    auto two = [](uint32_t n) { return static_cast<uint16_t>(((n / 10 % 10) << 4) | (n % 10)); };
    return static_cast<uint16_t>(two(major) << 8 | two(minor));
}

}  // namespace

UsbFront::UsbFront(FaultState& faults, Counters& counters) : faults_(faults), counters_(counters) {}

UsbFront::~UsbFront() {
    // Destroying a std::thread that is still joinable ends the program. Stop may already have run,
    // since it joins only joinable workers.
    Stop();
}

// Keeps a pointer to `model`, which must outlive the workers, but its own copy of the USB
// settings. The slot is built without the lock and becomes visible to others with the push at the
// end.
void UsbFront::AddBridge(size_t bridge, BridgeModel& model, const BridgeConfig& config) {
    auto slot = std::make_unique<Slot>();
    slot->bridge = bridge;
    slot->model = &model;
    slot->config = config.usb;
    if (slot->config.location.empty()) slot->config.location = DefaultUsbLocation(bridge);
    // Without a setting the serial is the bridge's number in decimal; a setting that holds no text
    // passes through as "no serial".
    slot->serial = config.usb.serial_number
                       ? *config.usb.serial_number
                       : std::optional<std::string>(std::to_string(config.serial_number));
    FirmwareVersion firmware = ParseFirmware(config.firmware);
    slot->bcd_device = config.usb.bcd_device.value_or(Bcd(firmware.major, firmware.minor));
    // Old bridges take NUL as the end of a command line and end their own lines with it.
    slot->nul_terminator = config.bridge_type == 16 && firmware.major == 0 && firmware.minor < 20;
    slot->identify = IdentifyRecord(config);
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(std::move(slot));
}

void UsbFront::Start(std::function<uint32_t()> new_id, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    // Set before the loop, because PlugLocked calls it without testing it.
    new_id_ = std::move(new_id);
    wake_ = std::move(wake);
    for (auto& slot : slots_) {
        if (slot->config.plugged) PlugLocked(*slot);
        // The slot pointer stays valid when `slots_` grows, as the vector holds owning pointers
        // and not the slots. The new thread waits for `mutex_` until Start returns.
        slot->worker = std::thread(&UsbFront::Work, this, slot.get());
    }
}

void UsbFront::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the lock, so a worker that has just tested the flag and is about to sleep
        // cannot miss the notification.
        stopping_ = true;
        for (auto& slot : slots_) slot->work_ready.notify_all();
    }
    // Joined without the lock, since a worker needs it to wake up and leave its loop.
    for (auto& slot : slots_) {
        if (slot->worker.joinable()) slot->worker.join();
    }
}

void UsbFront::Work(Slot* slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        slot->work_ready.wait(lock, [&] { return stopping_ || !slot->work.empty(); });
        // A stop takes precedence over queued lines, which are then not run.
        if (stopping_) return;
        // Moved out of the queue before unlocking, because an unplug may clear the queue while the
        // line runs.
        WorkItem item = std::move(slot->work.front());
        slot->work.pop_front();
        // RunLine locks the mutex itself, and other calls can go on while the model works.
        lock.unlock();
        RunLine(slot, item);
        lock.lock();
    }
}

void UsbFront::RunLine(Slot* slot, const WorkItem& item) {
    const WriterScope writer(item.writer);
    LineOutcome outcome;
    ReplyPlan plan;
    if (item.line.too_long) {
        // An overlong line is counted and answered with an error, but does not reach the model or
        // use up a fault.
        counters_.lines.fetch_add(1);
        plan.writes.push_back({0, RenderElement(ErrorReply(kIllegalTokenSize, "line too long")) + "\n"});
    } else {
        counters_.RecordLine(item.line.text);
        outcome = slot->model->HandleLine(item.line.text);
        // The fault is picked after the model has handled the line, so it changes how the reply is
        // sent and not what the command did.
        FaultSpec fault = faults_.TakeForRequest(outcome.reply && outcome.reply->name == "rmi", item.line.text);
        if (fault.kind != FaultKind::kNone) counters_.faults.fetch_add(1);
        plan = PlanReply(fault, outcome.reply);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    // A held-back reply goes out when the next line arrives, before that line's answer.
    std::vector<WriteStep> released;
    // Taken out before this plan may store its own reply. If A is held and B is normal, A goes out
    // and then B; if B is to be held too, A goes out and B takes its place.
    released.swap(slot->held);
    if (plan.hold) {
        slot->held = std::move(plan.writes);
        plan.writes.clear();
    }
    plan.writes.insert(plan.writes.begin(), released.begin(), released.end());
    const auto now = Clock::now();
    for (auto& [fd, open] : opens_) {
        // Matched by token and not by descriptor, because the system can reuse a descriptor number
        // for a later open. Released steps go to this open as well, as they are now part of its
        // plan.
        if (open.token != item.token || open.gone) continue;
        auto due = now;
        bool first = !item.line.too_long;
        for (const auto& step : plan.writes) {
            // Delays add up: steps of 100 and 50 ms fall due 100 and 150 ms from now.
            due += std::chrono::milliseconds(step.delay_ms);
            // The step that would pass the limit and all later ones are dropped for this open.
            if (open.bulk_in.size() + step.bytes.size() > kMaxBulkBacklog) break;
            open.bulk_in.Push(due, step.bytes, first);
            first = false;
        }
        Serve(open, now);
    }
    // Done before a possible unplug, which empties the interrupt text of the opens.
    DeliverUnsolicited(*slot, outcome.unsolicited);
    // The bridge dropping its link: on USB it leaves the bus.
    if (plan.close && slot->plugged) UnplugLocked(*slot);
    // Called with `mutex_` held here, so the callback must not enter a method that locks it.
    if (wake_) wake_();
}

// The caller holds `mutex_`, and must keep it while using the returned slot.
UsbFront::Slot* UsbFront::SlotOfBridge(size_t bridge) {
    for (auto& slot : slots_) {
        if (slot->bridge == bridge) return slot.get();
    }
    return nullptr;
}

UsbFront::Slot* UsbFront::SlotById(uint32_t id) {
    // An unplugged slot keeps its last id, so the plugged test is what stops that id from finding
    // it.
    for (auto& slot : slots_) {
        if (slot->plugged && slot->id == id) return slot.get();
    }
    return nullptr;
}

void UsbFront::Send(int fd, uint8_t kind, uint16_t type, uint32_t request_id, uint32_t status,
                    const std::vector<uint8_t>& payload) {
    VhwHeader header;
    header.kind = kind;
    header.type = type;
    header.request_id = request_id;
    header.status = status;
    // A failed request carries its status alone; any payload passed with it is left out.
    outbox_.emplace_back(fd, VhwMessage(header, status == kVhwOk ? payload : std::vector<uint8_t>{}));
}

// The order of the writes is the record's layout. A kernel-driver device has the shorter form that
// ends with its serial.
std::vector<uint8_t> UsbFront::DeviceRecord(const Slot& slot) const {
    VhwWriter w;
    w.U32(slot.id);
    w.U16(slot.config.vendor_id);
    w.U16(slot.config.product_id);
    w.U16(slot.bcd_device);
    w.String(slot.config.location);
    if (slot.config.kernel_driver) {
        w.String(slot.serial);
        return w.bytes;
    }
    w.String(slot.config.manufacturer);
    w.String(slot.config.product);
    w.String(slot.serial);
    const bool interrupt = !slot.faults.Peek(UsbFaultKind::kNoInterrupt);
    // This count must match the endpoint entries that follow: two bulk ones, and the interrupt one
    // unless its fault is set.
    w.U8(interrupt ? 3 : 2);
    auto endpoint = [&](uint8_t address, uint8_t type) {
        w.U8(address);
        w.U8(type);
        w.U16(kUsbPacketSize);
    };
    // 2 and 3 are the USB transfer types for bulk and interrupt.
    endpoint(kBulkOut, 2);
    endpoint(kBulkIn, 2);
    if (interrupt) endpoint(kInterruptIn, 3);
    return w.bytes;
}

// Answers from the same fault as DeviceRecord, so an endpoint left out of the record is also
// refused here.
bool UsbFront::HasEndpoint(const Slot& slot, uint8_t endpoint, bool in) const {
    if (!in) return endpoint == kBulkOut;
    if (endpoint == kBulkIn) return true;
    return endpoint == kInterruptIn && !slot.faults.Peek(UsbFaultKind::kNoInterrupt);
}

void UsbFront::PlugLocked(Slot& slot) {
    slot.plugged = true;
    // A fresh id is taken at every plug, before the record that carries it is built.
    slot.id = new_id_();
    VhwHeader header;
    header.kind = KindOf(slot);
    header.type = kVhwArrival;
    auto message = VhwMessage(header, DeviceRecord(slot));
    for (int fd : watchers_) outbox_.emplace_back(fd, message);
}

// Drops queued lines, ends the transfers of every live open and then reports the removal. The
// caller holds `mutex_`.
void UsbFront::UnplugLocked(Slot& slot) {
    slot.plugged = false;
    slot.work.clear();
    VhwWriter w;
    w.U32(slot.id);
    VhwHeader header;
    header.kind = KindOf(slot);
    header.type = kVhwRemoval;
    auto message = VhwMessage(header, w.bytes);
    // A descriptor can have an open on this device and be a watcher too; this set keeps it from
    // hearing of the removal twice.
    std::set<int> told;
    for (auto& [fd, open] : opens_) {
        if (open.slot != &slot || open.gone) continue;
        // The transfers in flight end at once; the event follows their replies.
        EndTransfers(open, kVhwDisconnected, std::nullopt);
        // The entry stays in `opens_`, and this mark makes the other loops pass over it.
        open.gone = true;
        open.lines.Clear();
        open.bulk_in.Clear();
        open.interrupt.clear();
        outbox_.emplace_back(fd, message);
        told.insert(fd);
    }
    for (int fd : watchers_) {
        if (!told.count(fd)) outbox_.emplace_back(fd, message);
    }
}

void UsbFront::DeliverUnsolicited(Slot& slot, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    const char terminator = slot.nul_terminator ? '\0' : '\n';
    const auto now = Clock::now();
    for (auto& [fd, open] : opens_) {
        if (open.slot != &slot || open.gone) continue;
        for (const auto& line : lines) {
            // The 1 is the terminator. With 262100 bytes pending, a line of 43 fits exactly into
            // 262144 and one of 44 does not. Lines are dropped whole, along with the rest of the
            // batch.
            if (open.interrupt.size() + line.size() + 1 > kMaxInterruptBacklog) break;
            open.interrupt += line;
            open.interrupt.push_back(terminator);
        }
        SignalInterrupt(open);
        Serve(open, now);
    }
}

bool UsbFront::Serves(size_t bridge) {
    std::lock_guard<std::mutex> lock(mutex_);
    return SlotOfBridge(bridge) != nullptr;
}

// Answers an empty text on success and the reason otherwise. The wake call comes after the lock is
// released.
std::string UsbFront::Plug(size_t bridge) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = SlotOfBridge(bridge);
        if (!slot) return "bridge " + std::to_string(bridge) + " is not a usb device";
        if (slot->plugged) return "usb device already plugged";
        // The slot itself is unplugged at this point, so it cannot clash with its own location.
        for (auto& other : slots_) {
            if (other->plugged && other->config.location == slot->config.location) {
                return "usb location " + slot->config.location + " is taken by bridge " +
                       std::to_string(other->bridge);
            }
        }
        PlugLocked(*slot);
    }
    if (wake_) wake_();
    return {};
}

std::string UsbFront::Unplug(size_t bridge) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = SlotOfBridge(bridge);
        if (!slot) return "bridge " + std::to_string(bridge) + " is not a usb device";
        if (!slot->plugged) return "usb device not plugged";
        UnplugLocked(*slot);
    }
    if (wake_) wake_();
    return {};
}

std::optional<std::string> UsbFront::Describe(size_t bridge) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = SlotOfBridge(bridge);
    if (!slot) return std::nullopt;
    size_t opens = 0;
    for (const auto& [fd, open] : opens_) {
        // Opens cut off by an unplug remain in the map but are not counted.
        if (open.slot == slot && !open.gone) ++opens;
    }
    return std::string("plugged=") + (slot->plugged ? "yes" : "no") + " id=" + std::to_string(slot->id) +
           " location=" + slot->config.location + " serial=" + slot->serial.value_or("none") +
           " opens=" + std::to_string(opens) + " fault=" + DescribeUsbFault(slot->faults.Current());
}

std::optional<UsbFaultSetting> UsbFront::Fault(size_t bridge) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = SlotOfBridge(bridge);
    if (!slot) return std::nullopt;
    return slot->faults.Current();
}

bool UsbFront::SetFault(size_t bridge, const UsbFaultSetting& setting) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = SlotOfBridge(bridge);
        if (!slot) return false;
        slot->faults.Set(setting);
        // A smaller interrupt chunk or the end of a stall may let waiting transfers go on.
        const auto now = Clock::now();
        for (auto& [fd, open] : opens_) {
            if (open.slot == slot && !open.gone) Serve(open, now);
        }
    }
    if (wake_) wake_();
    return true;
}

// Counts bulk replies, including those whose delay has not yet run out; interrupt text is left
// out.
size_t UsbFront::WaitingBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = 0;
    for (auto& [fd, open] : opens_) {
        if (!open.gone) bytes += open.bulk_in.size();
    }
    return bytes;
}

void UsbFront::Broadcast(size_t bridge, const std::vector<std::string>& lines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = SlotOfBridge(bridge);
        if (!slot) return;
        DeliverUnsolicited(*slot, lines);
    }
    if (wake_) wake_();
}

// Clears the faults and returns every slot to the plugged state of its configuration, whatever
// Plug, Unplug or a dropped link did since. Slots already in that state keep their id and their
// opens.
void UsbFront::Restore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& slot : slots_) {
            slot->faults.Set(UsbFaultSetting{});
            if (slot->plugged && !slot->config.plugged) UnplugLocked(*slot);
        }
        // Plugged only after every unplug, so a board swapped on a port gives its place back first.
        for (auto& slot : slots_) {
            if (!slot->plugged && slot->config.plugged) PlugLocked(*slot);
        }
    }
    if (wake_) wake_();
}

}  // namespace vbench
