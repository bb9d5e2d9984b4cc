/*
 * Serves simulated USB-serial converters to socket clients, passing the bytes they write to a
 * bridge model or a capture adapter and sending back what those produce. HandleRequest answers one
 * client message; complete command lines it finds go to the converter's worker thread, which runs
 * them on the model and plans the replies, while one streamer thread feeds capture data. Messages
 * gather in outbox_ and leave through HandleRequest or Collect, with wake_ called when another
 * thread or a control call has queued some. A single mutex guards the slots, opens, watchers and
 * outbox. Converters are added first, then Start launches the threads, and Stop joins them.
 */
#include "ftdi/front.h"

#include <algorithm>

#include "bridge/command_line.h"
#include "bridge/xml_reply.h"

namespace vbench {
namespace {

// Upper limit on the ids in one LIST reply; converters past it are left out.
constexpr uint16_t kMaxListed = 4096;
// A write carrying this timeout gets no deadline and can be held indefinitely.
constexpr uint32_t kNoTimeout = 0xFFFFFFFF;
// Bytes a converter holds for a host that does not read are the client's queue; this caps one write.
constexpr size_t kMaxHeldBytes = 1 << 20;

// The setting packs data bits in the low byte, stop bits in the next and parity in the third.
// 0x00108 gives "8N1" and 0x20107 gives "7E1". A parity above 4 is shown as S so that the lookup
// stays within the table.
std::string LineText(uint32_t line) {
    static const char kParity[] = "NOEMS";
    return std::to_string(line & 0xFF) + kParity[std::min<uint32_t>((line >> 16) & 0xFF, 4)] +
           std::to_string((line >> 8) & 0xFF);
}

}  // namespace

FtdiFront::FtdiFront(FaultState& faults, Counters& counters) : faults_(faults), counters_(counters) {}

FtdiFront::~FtdiFront() {
    Stop();
}

void FtdiFront::AddConverter(const FtdiConfig& config, BridgeModel* model) {
    auto slot = std::make_unique<Slot>();
    slot->index = slots_.size();
    slot->config = config;
    // Defaults come from the position in slots_: the converter at index 2 gets "ftdi-2" and
    // location id 0x102 unless the configuration names its own.
    if (slot->config.location.empty()) slot->config.location = "ftdi-" + std::to_string(slot->index);
    if (slot->config.location_id == 0) slot->config.location_id = 0x100 + static_cast<uint32_t>(slot->index);
    slot->model = model;
    if (config.capture) slot->capture = std::make_unique<CaptureAdapter>(*config.capture);
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_back(std::move(slot));
}

void FtdiFront::Start(std::function<uint32_t()> new_id, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    // Both callbacks must be in place before the loop below: PlugLocked takes an id from new_id_,
    // and the threads call wake_ without holding the lock.
    new_id_ = std::move(new_id);
    wake_ = std::move(wake);
    for (auto& slot : slots_) {
        if (slot->config.plugged) PlugLocked(*slot);
        slot->worker = std::thread(&FtdiFront::Work, this, slot.get());
    }
    // The streamer polls every millisecond, so it is started only when some converter has a
    // capture adapter.
    if (std::any_of(slots_.begin(), slots_.end(), [](const auto& slot) { return slot->capture != nullptr; })) {
        streamer_ = std::thread(&FtdiFront::Stream, this);
    }
}

// Sets the flag and wakes the sleepers under the lock, then joins without it, because the threads
// need mutex_ to see the flag and return. The joinable checks let the destructor call this again
// after an explicit Stop.
void FtdiFront::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (auto& slot : slots_) slot->work_ready.notify_all();
        stream_stop_.notify_all();
    }
    if (streamer_.joinable()) streamer_.join();
    for (auto& slot : slots_) {
        if (slot->worker.joinable()) slot->worker.join();
    }
}

void FtdiFront::Work(Slot* slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        slot->work_ready.wait(lock, [&] { return stopping_ || !slot->work.empty(); });
        if (stopping_) return;
        auto item = std::move(slot->work.front());
        slot->work.pop_front();
        // RunLine locks mutex_ itself, and it may sleep through a reply delay. Running it unlocked
        // avoids a deadlock and lets requests and other converters go on meanwhile. Lines of one
        // converter still run one at a time, in the order they were queued.
        lock.unlock();
        RunLine(slot, item.first, item.second);
        lock.lock();
    }
}

void FtdiFront::RunLine(Slot* slot, uint64_t token, const UsbCommandLine& line) {
    LineOutcome outcome;
    ReplyPlan plan;
    if (line.too_long) {
        // An overlong line does not reach the model and draws no fault. It is counted as a line
        // and answered with an error, but is not counted as a reply.
        counters_.lines.fetch_add(1);
        plan.writes.push_back({0, RenderElement(ErrorReply(kIllegalTokenSize, "line too long")) + "\n"});
    } else {
        counters_.RecordLine(line.text);
        // The model runs the line before a fault is drawn, so a fault changes only what the host
        // sees: the command has already taken effect even if its reply is then dropped or altered.
        outcome = slot->model->HandleLine(line.text);
        FaultSpec fault = faults_.TakeForRequest(outcome.reply && outcome.reply->name == "rmi", line.text);
        if (fault.kind != FaultKind::kNone) counters_.faults.fetch_add(1);
        plan = PlanReply(fault, outcome.reply);
    }
    // One plan counts as one reply however many writes it takes: a reply split into three writes
    // adds 1, on the first. A plan without writes adds nothing.
    bool first = !line.too_long;
    for (const auto& step : plan.writes) {
        if (step.delay_ms > 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waits on the worker's own condition so that Stop can cut the delay short. A line
            // queued meanwhile also signals it, but the predicate looks only at stopping_, so the
            // delay continues; Work checks the queue itself before it sleeps again.
            if (slot->work_ready.wait_for(lock, std::chrono::milliseconds(step.delay_ms), [&] { return stopping_; }))
                return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (first) counters_.replies.fetch_add(1);
        first = false;
        SendData(*slot, token, step.bytes);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // Unsolicited lines follow the reply and carry no token, so they go to whichever open is
        // live now, even if the one that sent the command has closed.
        for (const auto& text : outcome.unsolicited) SendData(*slot, std::nullopt, text + "\n");
        // A bridge that drops its link: its converter leaves the bus.
        if (plan.close && slot->plugged) UnplugLocked(*slot);
    }
    if (wake_) wake_();
}

// Queues bytes as input for the live open of this converter; the caller holds mutex_. With a
// token, only the open that wrote the line receives them, so a late reply does not reach a client
// that opened the converter afterwards. Bytes are dropped, not kept, when the converter is
// unplugged or its line settings do not match.
void FtdiFront::SendData(Slot& slot, std::optional<uint64_t> token, const std::string& bytes) {
    if (bytes.empty() || !slot.plugged || !slot.LineMatches()) return;
    VhwHeader header;
    header.kind = kVhwKindFtdi;
    header.type = kVhwInput;
    for (auto& [fd, open] : opens_) {
        if (open.slot != &slot || open.gone || (token && open.token != *token)) continue;
        outbox_.emplace_back(fd, VhwMessage(header, std::vector<uint8_t>(bytes.begin(), bytes.end())));
    }
}

void FtdiFront::Take(Open& open, const std::string& data) {
    Slot* slot = open.slot;
    if (slot->capture) {
        slot->capture->Write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        return;
    }
    // At other line settings the bridge sees noise, which it does not take for a line.
    if (!slot->LineMatches() || slot->model == nullptr) return;
    std::vector<UsbCommandLine> lines;
    // One write may complete no line or several. Each line takes the open's token with it so that
    // its reply can find the way back.
    open.lines.Feed(data, &lines);
    for (auto& line : lines) slot->work.emplace_back(open.token, std::move(line));
    if (!lines.empty()) slot->work_ready.notify_one();
}

// Unplugged converters are skipped, so an id from before a removal finds nothing.
FtdiFront::Slot* FtdiFront::SlotById(uint32_t id) {
    for (auto& slot : slots_) {
        if (slot->plugged && slot->id == id) return slot.get();
    }
    return nullptr;
}

std::vector<uint8_t> FtdiFront::DeviceRecord(const Slot& slot) const {
    VhwWriter w;
    w.U32(slot.id);
    w.U16(slot.config.vendor_id);
    w.U16(slot.config.product_id);
    w.U32(slot.config.location_id);
    w.String(slot.config.location);
    w.String(slot.config.description);
    w.String(slot.config.serial_number);
    return w.bytes;
}

// Only queues the message; the caller holds mutex_. The request id is echoed so that the client
// can match replies that come out of order, as those of held writes do.
void FtdiFront::Send(int fd, uint16_t type, uint32_t request_id, uint32_t status,
                     const std::vector<uint8_t>& payload) {
    VhwHeader header;
    header.kind = kVhwKindFtdi;
    header.type = type;
    header.request_id = request_id;
    header.status = status;
    outbox_.emplace_back(fd, VhwMessage(header, payload));
}

void FtdiFront::PlugLocked(Slot& slot) {
    slot.plugged = true;
    slot.tx_queue.clear();
    slot.id = new_id_();
    // A plugged converter starts at 9600 8N1 without flow control and under a new id, whatever the
    // host had set before. The host has to set the line speed again before a bridge configured for
    // another speed understands it.
    slot.baud = 9600;
    slot.line = 8 | (1u << 8);
    slot.flow = 0;
    VhwHeader header;
    header.kind = kVhwKindFtdi;
    header.type = kVhwArrival;
    auto message = VhwMessage(header, DeviceRecord(slot));
    for (int fd : watchers_) outbox_.emplace_back(fd, message);
}

// Takes the converter off the bus; the caller holds mutex_. Lines still queued for the worker are
// discarded, and held writes are answered as disconnected with zero bytes taken before the removal
// notice goes out. The open stays in opens_ marked gone, so later requests on it report a
// disconnect until the client closes it.
void FtdiFront::UnplugLocked(Slot& slot) {
    slot.plugged = false;
    slot.work.clear();
    VhwWriter w;
    w.U32(slot.id);
    VhwHeader header;
    header.kind = kVhwKindFtdi;
    header.type = kVhwRemoval;
    auto message = VhwMessage(header, w.bytes);
    // A connection can both watch and hold the open; remembering who was told keeps it to one
    // removal notice.
    std::set<int> told;
    for (auto& [fd, open] : opens_) {
        if (open.slot != &slot || open.gone) continue;
        for (const auto& held : open.held) Send(fd, kVhwFtdiWrite | kVhwReplyBit, held.request_id, kVhwDisconnected, {0, 0, 0, 0});
        open.held.clear();
        open.gone = true;
        outbox_.emplace_back(fd, message);
        told.insert(fd);
    }
    for (int fd : watchers_) {
        if (!told.count(fd)) outbox_.emplace_back(fd, message);
    }
}

// Delivers held writes oldest first for as long as the converter is not holding, and sends the
// replies that were put off. It must run after a change to flow or xoff, with mutex_ held, or the
// writes would sit until their deadline.
void FtdiFront::ReleaseHeld(Slot& slot) {
    for (auto& [fd, open] : opens_) {
        if (open.slot != &slot || open.gone) continue;
        while (!open.held.empty() && !slot.Holding()) {
            PendingWrite write = std::move(open.held.front());
            open.held.pop_front();
            Take(open, write.data);
            VhwWriter w;
            w.U32(static_cast<uint32_t>(write.data.size()));
            Send(fd, kVhwFtdiWrite | kVhwReplyBit, write.request_id, kVhwOk, w.bytes);
        }
    }
}

bool FtdiFront::HoldsOpen(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts an open whose converter is gone, since it occupies the connection until it is closed.
    return opens_.count(fd) != 0;
}

void FtdiFront::ConnectionClosed(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    opens_.erase(fd);
    watchers_.erase(fd);
    // The system may give the same descriptor number to the next connection, which would then
    // receive messages meant for this one. Held writes vanish with the open, without a reply.
    std::erase_if(outbox_, [fd](const auto& message) { return message.first == fd; });
}

// Handles one message and moves the whole outbox to the caller, including messages queued earlier
// for other connections, so their order is kept. Returns false when the payload is too short for
// its type; nothing is then answered and the outbox stays as it was.
bool FtdiFront::HandleRequest(int fd, bool holds_other, const VhwHeader& header, const uint8_t* payload,
                              size_t size, Outbox* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    VhwReader reader(payload, size);
    VhwWriter reply;
    uint32_t status = kVhwOk;
    auto it = opens_.find(fd);
    Open* open = it == opens_.end() ? nullptr : &it->second;
    bool deferred = false;

    switch (header.type) {
        case kVhwList: {
            // any_of stops at the first converter whose fault fires, so one failed listing uses up
            // one firing on one converter.
            if (std::any_of(slots_.begin(), slots_.end(),
                            [](const auto& slot) { return slot->faults.Take(FtdiFaultKind::kListFail); })) {
                status = kVhwIoError;
                break;
            }
            std::vector<uint32_t> ids;
            for (const auto& slot : slots_) {
                if (slot->plugged && ids.size() < kMaxListed) ids.push_back(slot->id);
            }
            reply.U32(static_cast<uint32_t>(ids.size()));
            for (uint32_t id : ids) reply.U32(id);
            break;
        }
        case kVhwDescribe: {
            uint32_t id = 0;
            if (!reader.U32(&id)) return false;
            if (Slot* slot = SlotById(id)) {
                reply.Raw(DeviceRecord(*slot));
            } else {
                status = kVhwNotFound;
            }
            break;
        }
        case kVhwWatch:
            watchers_.insert(fd);
            break;
        case kVhwOpen: {
            uint32_t id = 0;
            uint8_t channel = 0;
            if (!reader.U32(&id) || !reader.U8(&channel)) return false;
            Slot* slot = SlotById(id);
            // An open left over from before an unplug does not count, so another client can open
            // the converter once it is plugged in again.
            const bool taken = slot && std::any_of(opens_.begin(), opens_.end(), [&](const auto& entry) {
                                   return entry.second.slot == slot && !entry.second.gone;
                               });
            if (open || holds_other || channel != 0) {
                status = kVhwInvalid;
            } else if (!slot) {
                // The real conflict is tested first: when the converter is already in use, the
                // injected busy fault is not spent.
                status = kVhwNotFound;
            } else if (taken || slot->faults.Take(FtdiFaultKind::kOpenBusy)) {
                // A converter has one user at a time.
                status = kVhwBusy;
            } else if (slot->faults.Take(FtdiFaultKind::kOpenDenied)) {
                status = kVhwDenied;
            } else {
                Open& opened = opens_[fd];
                opened.token = next_token_++;
                opened.fd = fd;
                opened.slot = slot;
            }
            break;
        }
        case kVhwClose:
            if (!open) {
                status = kVhwInvalid;
                break;
            }
            status = open->gone ? kVhwDisconnected : kVhwOk;
            // Held writes are answered as cancelled before the open is erased, because their
            // request ids are stored in it. These replies go out ahead of the one to the close.
            for (const auto& held : open->held) Send(fd, kVhwFtdiWrite | kVhwReplyBit, held.request_id, kVhwCancelled, {0, 0, 0, 0});
            opens_.erase(it);
            break;
        case kVhwFtdiSet: {
            uint8_t setting = 0;
            uint32_t value = 0, value2 = 0;
            if (!reader.U8(&setting) || !reader.U32(&value) || !reader.U32(&value2)) return false;
            if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else if (setting < 1 || setting > 6) {
                status = kVhwInvalid;
            } else if (open->slot->faults.Take(FtdiFaultKind::kFailSet, setting)) {
                status = kVhwIoError;
            } else {
                // Settings 4 and 5 are accepted and change nothing here. Setting 6 empties the
                // transmit queue only when bit 1 of its value is set, so 2 and 3 clear it and 1
                // does not.
                Slot& slot = *open->slot;
                if (setting == 1) slot.baud = value;
                if (setting == 2) slot.line = value;
                if (setting == 3) {
                    slot.flow = value;
                    ReleaseHeld(slot);
                }
                if (setting == 6 && (value & 2u)) slot.tx_queue.clear();
            }
            break;
        }
        case kVhwFtdiWrite: {
            uint32_t timeout = 0;
            if (!reader.U32(&timeout)) return false;
            std::string data(reinterpret_cast<const char*>(reader.here()), reader.left());
            if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else if (open->slot->capture && open->slot->capture->TakeWriteFailure()) {
                status = kVhwIoError;
            } else if (open->slot->capture && open->slot->capture->TakeTxStuck()) {
                // The write is reported as fully accepted, yet its bytes stay in the transmit
                // queue and do not reach the adapter. A status request shows them, and a purge or
                // a new plug removes them.
                open->slot->tx_queue += data;
                reply.U32(static_cast<uint32_t>(data.size()));
            } else if (open->slot->Holding() || !open->held.empty()) {
                if (data.size() > kMaxHeldBytes) {
                    status = kVhwInvalid;
                    break;
                }
                std::optional<Clock::time_point> deadline;
                if (timeout != kNoTimeout) deadline = Clock::now() + std::chrono::milliseconds(timeout);
                open->held.push_back({header.request_id, std::move(data), deadline});
                // No reply is sent now. It comes later from ReleaseHeld, from Collect once the
                // deadline passes, or from a close or an unplug.
                deferred = true;
            } else {
                Take(*open, data);
                reply.U32(static_cast<uint32_t>(data.size()));
            }
            break;
        }
        case kVhwFtdiStatus:
            if (!open) {
                status = kVhwInvalid;
            } else if (open->gone) {
                status = kVhwDisconnected;
            } else {
                reply.U32(static_cast<uint32_t>(open->slot->tx_queue.size()));
            }
            break;
        default:
            status = kVhwNotSupported;
            break;
    }
    if (!deferred) {
        // An error reply carries an empty payload, even if part of a result had been written.
        Send(fd, static_cast<uint16_t>(header.type | kVhwReplyBit), header.request_id, status,
             status == kVhwOk ? reply.bytes : std::vector<uint8_t>{});
    }
    out->insert(out->end(), std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
    outbox_.clear();
    return true;
}

void FtdiFront::Collect(Outbox* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = Clock::now();
    for (auto& [fd, open] : opens_) {
        // A write whose time ran out while held: the chip took none of it.
        while (!open.held.empty() && open.held.front().deadline && *open.held.front().deadline <= now) {
            Send(fd, kVhwFtdiWrite | kVhwReplyBit, open.held.front().request_id, kVhwTimedOut, {0, 0, 0, 0});
            open.held.pop_front();
        }
    }
    out->insert(out->end(), std::make_move_iterator(outbox_.begin()), std::make_move_iterator(outbox_.end()));
    outbox_.clear();
}

std::optional<FtdiFront::Clock::time_point> FtdiFront::NextDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With messages already waiting the deadline is now, so a loop that sleeps until it goes on
    // without delay.
    if (!outbox_.empty()) return Clock::now();
    std::optional<Clock::time_point> next;
    for (auto& [fd, open] : opens_) {
        for (const auto& held : open.held) {
            if (held.deadline && (!next || *held.deadline < *next)) next = held.deadline;
        }
    }
    return next;
}

size_t FtdiFront::count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.size();
}

// Returns an empty string on success, otherwise the reason. As in the other control calls, wake_
// runs after the inner scope has released mutex_, so a callback that calls back into the front
// does not deadlock.
std::string FtdiFront::Plug(size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size()) return "no ftdi converter " + std::to_string(index);
        if (slots_[index]->plugged) return "ftdi converter already plugged";
        PlugLocked(*slots_[index]);
    }
    if (wake_) wake_();
    return {};
}

std::string FtdiFront::Unplug(size_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size()) return "no ftdi converter " + std::to_string(index);
        if (!slots_[index]->plugged) return "ftdi converter not plugged";
        UnplugLocked(*slots_[index]);
    }
    if (wake_) wake_();
    return {};
}

std::optional<std::string> FtdiFront::Describe(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size()) return std::nullopt;
    const Slot& slot = *slots_[index];
    size_t opens = 0;
    for (const auto& [fd, open] : opens_) {
        if (open.slot == &slot && !open.gone) ++opens;
    }
    // Flow values above 3 are shown as the last name, which keeps the index inside the table.
    static const char* kFlow[] = {"none", "rtscts", "dtrdsr", "xonxoff"};
    return std::string("plugged=") + (slot.plugged ? "yes" : "no") + " id=" + std::to_string(slot.id) +
           " location=" + slot.config.location + " serial=" + slot.config.serial_number.value_or("none") +
           " opens=" + std::to_string(opens) + " baud=" + std::to_string(slot.baud) + " line=" + LineText(slot.line) +
           " flow=" + kFlow[std::min<uint32_t>(slot.flow & 0xFF, 3)] + " xoff=" + (slot.xoff ? "yes" : "no") +
           " fault=" + DescribeFtdiFault(slot.faults.Current());
}

std::optional<FtdiFaultSetting> FtdiFront::Fault(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size()) return std::nullopt;
    return slots_[index]->faults.Current();
}

bool FtdiFront::SetFault(size_t index, const FtdiFaultSetting& setting) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= slots_.size()) return false;
    slots_[index]->faults.Set(setting);
    return true;
}

bool FtdiFront::SetXoff(size_t index, bool xoff) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size()) return false;
        slots_[index]->xoff = xoff;
        ReleaseHeld(*slots_[index]);
    }
    if (wake_) wake_();
    return true;
}

void FtdiFront::Broadcast(size_t bridge, const std::vector<std::string>& lines) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& slot : slots_) {
            // A converter without a bridge holds an empty optional, which is unequal to any index,
            // so it is skipped.
            if (slot->config.bridge != bridge) continue;
            for (const auto& text : lines) SendData(*slot, std::nullopt, text + "\n");
        }
    }
    if (wake_) wake_();
}

// Returns converters to their configured state: faults cleared, xoff off, plugged or unplugged as
// configured. Writes are released before the plug state changes, so those no longer held back are
// answered as written and not as disconnected.
void FtdiFront::Restore() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& slot : slots_) {
            slot->faults.Set({});
            if (slot->capture) slot->capture->Restore();
            slot->xoff = false;
            ReleaseHeld(*slot);
            if (slot->plugged && !slot->config.plugged) UnplugLocked(*slot);
            if (!slot->plugged && slot->config.plugged) PlugLocked(*slot);
        }
    }
    if (wake_) wake_();
}

void FtdiFront::Stream() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const auto now = Clock::now();
        bool sent = false;
        for (auto& slot : slots_) {
            if (!slot->capture) continue;
            const bool open = slot->plugged && std::any_of(opens_.begin(), opens_.end(), [&](const auto& entry) {
                                  return entry.second.slot == slot.get() && !entry.second.gone;
                              });
            // Without a live open nobody could receive the data, so the adapter is told the time
            // through Idle and produces nothing.
            if (!open) {
                slot->capture->Idle(now);
                continue;
            }
            const std::vector<uint8_t> bytes = slot->capture->Produce(now);
            // A chunk of 0 is raised to 1, since the loop below would otherwise not advance. With
            // a chunk of 4, ten bytes go out as messages of 4, 4 and 2.
            const size_t chunk = std::max<size_t>(slot->capture->config().chunk, 1);
            for (size_t at = 0; at < bytes.size(); at += chunk) {
                const size_t n = std::min(chunk, bytes.size() - at);
                SendData(*slot, std::nullopt, std::string(reinterpret_cast<const char*>(bytes.data()) + at, n));
                sent = true;
            }
        }
        // One wake covers what the whole pass queued. The lock is dropped around it, as the woken
        // side needs mutex_ to collect the messages.
        if (sent && wake_) {
            lock.unlock();
            wake_();
            lock.lock();
        }
        // The wait releases mutex_, which lets requests in between passes, and ends early when
        // Stop signals.
        stream_stop_.wait_for(lock, std::chrono::milliseconds(1), [&] { return stopping_; });
    }
}

// Runs the action on the adapter under mutex_, so the streamer cannot use the adapter at the same
// time. The action must not call back into the front, which would lock the mutex twice. Failures
// come back as text starting with "error".
std::string FtdiFront::WithCapture(size_t index, const std::function<std::string(CaptureAdapter&)>& action) {
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index >= slots_.size()) return "error no ftdi converter " + std::to_string(index);
        if (!slots_[index]->capture) return "error ftdi converter " + std::to_string(index) + " has no capture adapter";
        reply = action(*slots_[index]->capture);
    }
    if (wake_) wake_();
    return reply;
}

}  // namespace vbench
