/*
 * Serves simulated HID devices to clients over a Unix packet socket, with one background thread
 * doing the socket work. Each pass of Loop waits for traffic or the next due message, hands
 * packets to HandleRequest, and flushes the connection queues. Control calls such as Plug and
 * SendInput change the same slots and connections under mutex_, then call Wake so the thread sends
 * what they queued. Helpers that take no lock themselves, such as Queue, DueInputs and PlugLocked,
 * rely on the caller holding it.
 */
#include "virtual_hw/server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "socket_io.h"

namespace vbench {
namespace {

constexpr size_t kMaxConnections = 256;
// A client that stops reading loses input events past this many queued messages, as a HID
// device's report buffer overflows; replies are never dropped.
constexpr size_t kMaxQueued = 4096;

}  // namespace

// Slots are built in the order of configs_, and one index addresses both from then on. No lock is
// needed here, as the thread does not run before Start.
VirtualHwServer::VirtualHwServer(const std::vector<HidConfig>& devices) : configs_(devices) {
    for (const auto& config : configs_) {
        Slot slot;
        slot.device = std::make_unique<HidDevice>(config);
        slots_.push_back(std::move(slot));
    }
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (configs_[i].plugged) PlugLocked(slots_[i]);
    }
}

// Stop joins the thread first, because the thread polls and reads wake_fd_.
VirtualHwServer::~VirtualHwServer() {
    Stop();
    if (wake_fd_ >= 0) close(wake_fd_);
}

bool VirtualHwServer::Start(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // The path must be shorter than sun_path, so the zeroed address still ends in a null byte
    // after the copy.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "virtual-hardware socket path must be 1-" + std::to_string(sizeof address.sun_path - 1) +
                 " bytes";
        return false;
    }
    // Non-blocking, so the loop that drains it can read until nothing is left instead of hanging.
    if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (wake_fd_ < 0 || listen_fd_ < 0) {
        *error = ErrnoText("virtual-hardware socket");
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A socket file left over at this path would make bind fail with "address in use".
    unlink(path.c_str());
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 16) != 0) {
        *error = ErrnoText(("virtual-hardware socket " + path).c_str());
        close(listen_fd_);
        listen_fd_ = -1;
        return false;
    }
    path_ = path;
    thread_ = std::thread(&VirtualHwServer::Loop, this);
    return true;
}

// The order matters: set the flag, wake the thread, join it, and only then close the descriptors
// it was using. A second call finds no thread, connections or listening socket and does nothing
// more.
void VirtualHwServer::Stop() {
    {
        // This lock must be released before the join, since the thread needs mutex_ to see the
        // flag.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [fd, connection] : connections_) {
        // The fronts know connections by descriptor number, which the system may reuse once it is
        // closed, so they are told first.
        if (usb_) usb_->ConnectionClosed(fd);
        if (ftdi_) ftdi_->ConnectionClosed(fd);
        close(fd);
    }
    connections_.clear();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        unlink(path_.c_str());
    }
}

// Adds to the eventfd counter, which makes poll return. Several wakes before the thread runs merge
// into one.
void VirtualHwServer::Wake() {
    const int fd = wake_fd_.load();
    if (fd < 0) return;
    uint64_t one = 1;
    ssize_t written;
    do {
        written = write(fd, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
}

void VirtualHwServer::Queue(Connection& connection, std::vector<uint8_t> bytes, uint32_t delay_ms,
                            bool droppable) {
    // The limit counts everything in the queue, but only droppable messages are turned away by it.
    if (droppable && connection.queue.size() >= kMaxQueued) return;
    connection.queue.push_back(
        {Clock::now() + std::chrono::milliseconds(delay_ms), std::move(bytes), droppable});
}

// Sends from the front until a message is not yet due, so a delayed message also holds back those
// behind it and the order is kept. False means the connection is broken and the caller must close
// it.
bool VirtualHwServer::Flush(Connection& connection) {
    const auto now = Clock::now();
    while (!connection.queue.empty() && connection.queue.front().due <= now) {
        const auto& bytes = connection.queue.front().bytes;
        ssize_t sent = send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        // The client's socket is full. The message stays at the front, and Loop asks for POLLOUT
        // to try again.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (sent < 0) return false;
        connection.queue.pop_front();
    }
    return true;
}

void VirtualHwServer::Loop() {
    std::vector<uint8_t> discard(8);
    for (;;) {
        // The first two entries are fixed; connections start at index 2.
        std::vector<pollfd> fds = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        // -1 lets poll wait without limit; each pending message or deadline below can only shorten
        // the wait.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            const auto now = Clock::now();
            for (auto& [fd, connection] : connections_) {
                short events = POLLIN;
                if (!connection.queue.empty()) {
                    auto due = connection.queue.front().due;
                    if (due <= now) {
                        // Asked for only when something is due. A socket is writable most of the
                        // time, so asking earlier would make poll return at once, over and over.
                        events |= POLLOUT;
                    } else {
                        // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0
                        // and spin until the message is due.
                        auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                        if (timeout < 0 || wait < timeout) timeout = static_cast<int>(wait);
                    }
                }
                fds.push_back({fd, events, 0});
            }
            for (const Slot& slot : slots_) {
                if (slot.inputs.empty()) continue;
                // An overdue report would give a negative wait, which poll takes as no limit, so
                // it is raised to 0.
                auto wait = std::max<int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(slot.inputs.front().due - now).count());
                if (timeout < 0 || wait < timeout) timeout = static_cast<int>(wait);
            }
            auto deadline = usb_ ? usb_->NextDeadline() : std::nullopt;
            if (auto ftdi = ftdi_ ? ftdi_->NextDeadline() : std::nullopt; ftdi && (!deadline || *ftdi < *deadline))
                deadline = ftdi;
            if (deadline) {
                auto wait = std::max<int64_t>(
                    0, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count());
                if (timeout < 0 || wait < timeout) timeout = static_cast<int>(wait);
            }
        }
        // The mutex is not held while waiting, so control calls can get in. Any error except an
        // interrupting signal ends the thread.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) {
            uint64_t count;
            // Reading sets the counter back to 0. Left as it is, it would keep poll returning
            // immediately.
            while (read(wake_fd_, &count, sizeof count) > 0) {
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (fds[1].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // At the limit the client is accepted and closed at once; left in the backlog, it
            // would keep the listening socket ready and the loop busy.
            if (fd >= 0 && connections_.size() >= kMaxConnections) {
                close(fd);
            } else if (fd >= 0) {
                connections_[fd].fd = fd;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            auto it = connections_.find(fds[i].fd);
            if (it == connections_.end()) continue;
            bool keep = true;
            // Hang-ups and errors go through Receive too, where recv reports the end or the error
            // and the connection gets closed.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) keep = Receive(it->second);
            if (keep) keep = Flush(it->second);
            if (!keep) {
                if (usb_) usb_->ConnectionClosed(it->first);
                if (ftdi_) ftdi_->ConnectionClosed(it->first);
                close(it->first);
                connections_.erase(it);
            }
        }
        if (usb_) {
            UsbFront::Outbox messages;
            usb_->Collect(&messages);
            Deliver(messages);
        }
        if (ftdi_) {
            FtdiFront::Outbox messages;
            ftdi_->Collect(&messages);
            Deliver(messages);
        }
        // Moves ripe reports into the connection queues ahead of the last flush, so they leave in
        // this same pass.
        for (Slot& slot : slots_) DueInputs(slot);
        // Control commands and other connections may have queued for anyone.
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (!Flush(it->second)) {
                if (usb_) usb_->ConnectionClosed(it->first);
                if (ftdi_) ftdi_->ConnectionClosed(it->first);
                close(it->first);
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Messages for a descriptor that no longer has a connection are dropped.
void VirtualHwServer::Deliver(UsbFront::Outbox& messages) {
    for (auto& [fd, bytes] : messages) {
        auto it = connections_.find(fd);
        if (it != connections_.end()) Queue(it->second, std::move(bytes));
    }
}

// Takes at most one packet per call; poll reports the socket again if more are waiting. False asks
// the caller to close the connection.
bool VirtualHwServer::Receive(Connection& connection) {
    std::vector<uint8_t> buffer(kVhwMaxMessage);
    // MSG_TRUNC makes a longer packet show its true length, so it is refused rather than cut.
    ssize_t got = recv(connection.fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
    // Nothing to read, or an interrupted call, is no reason to drop the client.
    if (got < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0 || static_cast<size_t>(got) > kVhwMaxMessage) return false;
    auto header = DecodeVhwHeader(buffer.data(), static_cast<size_t>(got));
    // A packet with a short header or another version ends the connection without a reply.
    if (!header || header->version != kVhwVersion) return false;
    return HandleRequest(connection, *header, buffer.data() + kVhwHeaderSize,
                         static_cast<size_t>(got) - kVhwHeaderSize);
}

// An unplugged slot keeps its old number, so the plugged check is what hides it.
VirtualHwServer::Slot* VirtualHwServer::SlotById(uint32_t id) {
    for (auto& slot : slots_) {
        if (slot.plugged && slot.id == id) return &slot;
    }
    return nullptr;
}

std::vector<uint8_t> VirtualHwServer::DeviceRecord(const Slot& slot) const {
    const HidConfig& config = slot.device->config();
    VhwWriter w;
    w.U32(slot.id);
    w.U16(config.vendor_id);
    w.U16(config.product_id);
    w.U16(config.version);
    w.U32(config.bus == HidBus::kI2c ? kVhwBusI2c : kVhwBusUsb);
    // After two self-resets, location "a" is reported as "a-moved-2", as if the device came back
    // elsewhere.
    w.String(slot.moves == 0 ? config.location : config.location + "-moved-" + std::to_string(slot.moves));
    w.String(config.manufacturer);
    w.String(config.product);
    w.String(config.serial_number);
    w.Blob(slot.device->descriptor());
    return w.bytes;
}

// Does nothing for an unplugged slot, so reports must be emitted before the device is taken away.
void VirtualHwServer::EmitInputs(Slot& slot, const std::vector<HidInput>& inputs) {
    if (!slot.plugged) return;
    const auto now = Clock::now();
    for (const auto& input : inputs) {
        VhwHeader header;
        header.type = kVhwInput;
        // Never before one sent earlier: reports go out in order.
        auto due = now + std::chrono::milliseconds(input.delay_ms);
        // If one report is due in 50 ms and the next asks for 10 ms, both become due at 50 ms.
        if (!slot.inputs.empty()) due = std::max(due, slot.inputs.back().due);
        slot.inputs.push_back({due, VhwMessage(header, input.bytes), true});
    }
    DueInputs(slot);
}

// Passes due reports to the connections that have the device open at that moment, not when the
// report was made. With all set, reports still waiting are passed on too, each with its remaining
// delay.
void VirtualHwServer::DueInputs(Slot& slot, bool all) {
    const auto now = Clock::now();
    while (!slot.inputs.empty() && (all || slot.inputs.front().due <= now)) {
        Outgoing& input = slot.inputs.front();
        const auto left = std::max<int64_t>(
            0, std::chrono::ceil<std::chrono::milliseconds>(input.due - now).count());
        for (auto& [fd, connection] : connections_) {
            if (connection.opened != slot.id || connection.device_gone) continue;
            Queue(connection, input.bytes, static_cast<uint32_t>(left), true);
        }
        slot.inputs.pop_front();
    }
}

// Each plug takes a fresh id, so a connection still holding the old one does not get the returned
// device's reports. The id is set before DeviceRecord puts it in the arrival message.
void VirtualHwServer::PlugLocked(Slot& slot, bool power_up) {
    slot.plugged = true;
    slot.id = next_id_++;
    if (power_up) slot.device->PowerUp();
    VhwHeader header;
    header.type = kVhwArrival;
    auto message = VhwMessage(header, DeviceRecord(slot));
    for (auto& [fd, connection] : connections_) {
        if (connection.watching) Queue(connection, message);
    }
}

void VirtualHwServer::UnplugLocked(Slot& slot) {
    // What is on its way still reaches the connections open now, before the removal.
    DueInputs(slot, true);
    slot.plugged = false;
    VhwHeader header;
    header.type = kVhwRemoval;
    VhwWriter w;
    w.U32(slot.id);
    auto message = VhwMessage(header, w.bytes);
    for (auto& [fd, connection] : connections_) {
        // A holder is told even if it is not watching, and a connection that does both gets one
        // message. The opened id stays set, so later transfers answer kVhwDisconnected until the
        // client closes.
        bool holds = connection.opened == slot.id && !connection.device_gone;
        if (holds) connection.device_gone = true;
        if (holds || connection.watching) Queue(connection, message);
    }
}

// Inputs go first because an unplugged slot emits none. For a device that resets itself, watchers
// then see the removal, followed by an arrival with a new id and location.
void VirtualHwServer::AfterOutcome(Slot& slot, const HidOutcome& outcome) {
    EmitInputs(slot, outcome.inputs);
    if (outcome.unplug && slot.plugged) UnplugLocked(slot);
    if (outcome.replug && !slot.plugged) {
        ++slot.moves;
        // Back from its own reset: the module keeps what it had.
        PlugLocked(slot, false);
    }
}

bool VirtualHwServer::Plug(size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size() || slots_[index].plugged) return false;
        // Plugging by command puts the device back at its configured location.
        slots_[index].moves = 0;
        PlugLocked(slots_[index]);
    }
    Wake();
    return true;
}

bool VirtualHwServer::Unplug(size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size() || !slots_[index].plugged) return false;
        UnplugLocked(slots_[index]);
    }
    Wake();
    return true;
}

// The action runs with mutex_ held, so it must not call a server method that locks it again, which
// would deadlock.
bool VirtualHwServer::WithDevice(size_t index, const std::function<void(HidDevice&)>& action) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size()) return false;
        Slot& slot = slots_[index];
        action(*slot.device);
        // The action may have changed the device's attention state; that change is sent to clients
        // as an input report.
        if (auto attention = slot.device->AttentionChange()) EmitInputs(slot, {*attention});
    }
    Wake();
    return true;
}

bool VirtualHwServer::SendInput(size_t index, const std::vector<uint8_t>& report) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size() || !slots_[index].plugged) return false;
        // No delay is asked for, yet the report still waits behind earlier ones that are not due.
        EmitInputs(slots_[index], {HidInput{report, 0}});
    }
    Wake();
    return true;
}

// An unplugged slot shows its last id and opens=0.
std::optional<std::string> VirtualHwServer::Describe(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size()) return std::nullopt;
    const Slot& slot = slots_[index];
    size_t opens = 0;
    for (const auto& [fd, connection] : connections_) {
        if (slot.plugged && connection.opened == slot.id && !connection.device_gone) ++opens;
    }
    return std::string("plugged=") + (slot.plugged ? "yes" : "no") + " id=" + std::to_string(slot.id) +
           " opens=" + std::to_string(opens) + " " + slot.device->Describe();
}

// Brings the slots back to their configured state. A slot whose plugged state already matches
// keeps its id and its open connections.
void VirtualHwServer::Restore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            slot.device->faults().Set(HidFaultSetting{});
            // Cleared before any plug below, so the arrival record shows the configured location.
            slot.moves = 0;
            if (slot.plugged && !configs_[i].plugged) UnplugLocked(slot);
            if (!slot.plugged && configs_[i].plugged) PlugLocked(slot);
            // Needed for slots that stayed plugged, which PlugLocked did not power up.
            if (slot.plugged) slot.device->PowerUp();
        }
    }
    Wake();
}

}  // namespace vbench
