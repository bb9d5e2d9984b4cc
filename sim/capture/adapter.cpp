#include "capture/adapter.h"

#include <algorithm>
#include <array>

#include "capture/monitor.h"
#include "capture/packets.h"

namespace vbench {
namespace {

// Information values by wire id: version, Moraine id high and low, user block,
// clock modulation block, mask revision, frame block (Q7740).
constexpr uint16_t kMoraineHigh = 0x0012;
constexpr uint16_t kMoraineLow = 0x3456;

// A backlog longer than this (the front's thread was held up) is not made up in a burst.
constexpr auto kMaxBacklog = std::chrono::milliseconds(1000);

const char* GenerationName(CaptureGeneration g) {
    switch (g) {
        case CaptureGeneration::kVersion1: return "v1";
        case CaptureGeneration::kVersion2: return "v2";
        default: return "q7740";
    }
}

}  // namespace

CaptureAdapter::CaptureAdapter(const CaptureConfig& config)
    : config_(config), initial_(config), next_due_(Clock::now()) {
    SeedCaptureRegisters(registers_, config_.generation);
}

void CaptureAdapter::Restore() {
    config_ = initial_;
    fault_ = {};
    paused_until_.reset();
    responses_.clear();
    registers_.clear();
    SeedCaptureRegisters(registers_, config_.generation);
    frames_ = Q7740FrameStream{};
}

std::optional<uint16_t> CaptureAdapter::Register(uint16_t address) const {
    auto it = registers_.find(address);
    return it == registers_.end() ? uint16_t{0} : it->second;
}

bool CaptureAdapter::TakeWriteFailure() {
    return TakeCaptureFault(fault_, CaptureFaultKind::kWriteFail).has_value();
}

bool CaptureAdapter::TakeTxStuck() {
    return TakeCaptureFault(fault_, CaptureFaultKind::kTxStuck).has_value();
}

bool CaptureAdapter::IsWakeUp(const std::vector<uint8_t>& bytes) const {
    if (config_.generation == CaptureGeneration::kVersion1) return bytes == std::vector<uint8_t>{0xC0, 0x80};
    return bytes == std::vector<uint8_t>{0xE0, 0xE0, 0xC0};
}

void CaptureAdapter::Write(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    ++write_count_;
    if (IsWakeUp(bytes)) ++wakeups_;
    for (uint8_t b : bytes) {
        if (config_.generation == CaptureGeneration::kVersion1) {
            if (auto item = items_.Feed(b)) TakeVersion1Item(*item);
        } else if (auto fields = packets_.Feed(b)) {
            TakeCommandPacket(*fields);
        }
    }
    writes_.push_back(std::move(bytes));
    if (writes_.size() > kWritesKept) writes_.pop_front();
}

void CaptureAdapter::RespondVersion1(uint8_t code, std::array<uint8_t, 3> bytes) {
    if (sequence_unanswered_) return;
    std::array<uint16_t, 10> words{};
    words[0] = static_cast<uint16_t>(0x200 | (code & 0x0F));
    for (size_t i = 0; i < 3; ++i) words[1 + i] = bytes[i];
    responses_.push_back(Version1Packet(words));
}

void CaptureAdapter::TakeVersion1Item(const Version1Item& item) {
    if (item.first) {
        sequence_.clear();
        sequence_unanswered_ = TakeCaptureFault(fault_, CaptureFaultKind::kNoResponse).has_value();
        ++commands_;
    } else if (sequence_.empty()) {
        return;  // an argument without its command
    }
    sequence_.push_back(item.item);
    size_t length = 0;
    switch (sequence_[0]) {
        case 2: length = 3; break;
        case 3:
        case 5: length = 7; break;
        case 6:
        case 7: length = 1; break;
        default:
            RespondVersion1(9);
            sequence_.clear();
            return;
    }
    if (sequence_.size() < length) {
        RespondVersion1(0);
        return;
    }
    const uint16_t reg = static_cast<uint16_t>(length > 1 ? sequence_[1] << 4 | sequence_[2] : 0);
    uint16_t value = 0;
    if (length == 7) value = static_cast<uint16_t>(sequence_[3] << 4 | sequence_[4] | sequence_[5] << 12 | sequence_[6] << 8);
    switch (sequence_[0]) {
        case 2: {
            const uint16_t v = *Register(reg);
            RespondVersion1(5, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0});
            break;
        }
        case 3:
            registers_[reg] = value;
            RespondVersion1(0);
            break;
        case 5:
            registers_[reg] = static_cast<uint16_t>(*Register(reg) ^ value);
            RespondVersion1(0);
            break;
        case 6:
            RespondVersion1(5, {static_cast<uint8_t>(config_.version), static_cast<uint8_t>(config_.version >> 8), 0});
            break;
        case 7: RespondVersion1(6, {0x12, 0x34, 0x56}); break;
    }
    sequence_.clear();
}

void CaptureAdapter::RespondPacket(bool response, uint8_t status, uint16_t value) {
    const uint8_t header = static_cast<uint8_t>((response ? 0x80 : 0) | (status & 0x07) << 4);
    if (config_.generation == CaptureGeneration::kQ7740) {
        Q7740Fields f;
        f.header = header;
        f.value = value;
        responses_.push_back(Q7740Packet(f));
    } else {
        responses_.push_back(Version2Packet(header, {}, value));
    }
}

void CaptureAdapter::TakeCommandPacket(const CommandPacketFields& f) {
    ++commands_;
    if (!f.parity_ok) {
        ++bad_parity_;
        RespondPacket(false, 3, 0);
        return;
    }
    const bool unanswered = TakeCaptureFault(fault_, CaptureFaultKind::kNoResponse).has_value();
    uint16_t value = 0;
    switch (f.command) {
        case 0: {
            const bool q7740 = config_.generation == CaptureGeneration::kQ7740;
            const uint16_t info[] = {config_.version, kMoraineHigh, kMoraineLow, kCaptureMonitorBlock, 0x0200,
                                     kCaptureMaskRev, kCaptureFrameBlock};
            if (f.value > (q7740 ? 6 : 5)) {
                RespondPacket(false, 2, 0);
                return;
            }
            value = info[f.value];
            break;
        }
        case 1: value = *Register(f.address); break;
        case 2: registers_[f.address] = f.value; break;
        case 3: registers_[f.address] = static_cast<uint16_t>(*Register(f.address) ^ f.value); break;
    }
    if (!unanswered) RespondPacket(true, 0, value);
}

std::vector<uint8_t> CaptureAdapter::DataPacket() {
    const uint32_t seq = data_sequence_++;
    const uint8_t channel = seq & 0x03;
    switch (config_.generation) {
        case CaptureGeneration::kVersion1: {
            std::array<uint16_t, 10> words{};
            words[0] = channel;
            words[1] = seq & 0x3FF;
            words[2] = (seq >> 10) & 0x3FF;
            for (size_t i = 3; i < 10; ++i) words[i] = static_cast<uint16_t>(i);
            // Channel-2 packets carry the four monitored values while monitoring is on.
            if (channel == 2 && Version1MonitoringOn(registers_)) {
                for (unsigned j = 0; j < 4; ++j) {
                    const uint16_t v = MonitoredValue(registers_, config_.generation, j);
                    words[2 * j + 1] = v & 0xFF;
                    words[2 * j + 2] = v >> 8;
                }
            }
            return Version1Packet(words);
        }
        case CaptureGeneration::kVersion2: {
            std::array<uint16_t, 7> samples{static_cast<uint16_t>(seq), static_cast<uint16_t>(seq >> 16), 3, 4, 5, 6, 7};
            return Version2Packet(channel, samples, MonitoredValue(registers_, config_.generation, channel));
        }
        default: {
            if (config_.frames) {
                Q7740Fields f = frames_.Next(seq, fault_);
                f.monitored = MonitoredValue(registers_, config_.generation, 0);
                return Q7740Packet(f);
            }
            Q7740Fields f;
            f.header = channel;
            f.samples[0] = static_cast<uint16_t>(seq >> 16);
            f.samples[1] = static_cast<uint16_t>(seq);
            for (size_t i = 2; i < 20; ++i) f.samples[i] = static_cast<uint16_t>(i);
            f.monitored = MonitoredValue(registers_, config_.generation, channel);
            f.frame = seq % 32;
            f.cluster = (seq / 32) % 32;
            f.group = seq % 7;
            return Q7740Packet(f);
        }
    }
}

// A broken packet put in before the next data packet; it takes no sequence number.
std::vector<uint8_t> CaptureAdapter::FaultPacket() {
    const bool v1 = config_.generation == CaptureGeneration::kVersion1;
    const size_t body = v1 ? 20 : config_.generation == CaptureGeneration::kVersion2 ? 18 : 50;
    if (auto f = TakeCaptureFault(fault_, CaptureFaultKind::kBadChecksum)) {
        auto packet = DataPacket();
        --data_sequence_;
        const size_t at = v1 ? 7 : 6;
        packet[at] ^= 0x01;
        if (packet[at] == 0xA5) packet[at] ^= 0x03;
        return packet;
    }
    if (auto f = TakeCaptureFault(fault_, CaptureFaultKind::kMissingBytes)) {
        auto packet = DataPacket();
        --data_sequence_;
        packet.resize(packet.size() - std::min<size_t>(f->arg, body - 1));
        return packet;
    }
    if (!v1 && TakeCaptureFault(fault_, CaptureFaultKind::kStrayIndicator)) {
        std::vector<uint8_t> packet(1 + body, 0x11);
        packet[0] = 0xA5;
        packet[4] = 0xA5;
        return packet;  // its XOR is not 0
    }
    if (config_.generation != CaptureGeneration::kQ7740) return {};
    const bool overflow = TakeCaptureFault(fault_, CaptureFaultKind::kFillOverflow).has_value();
    if (overflow || TakeCaptureFault(fault_, CaptureFaultKind::kFillUnexpected)) {
        std::vector<uint8_t> packet(1 + body, 0x00);
        packet[0] = 0xA5;
        std::fill(packet.begin() + 2, packet.begin() + 18, 0xFF);
        packet[18] = overflow ? 0xA5 : 0x12;
        packet[19] = 0x01;
        return packet;
    }
    return {};
}

// The tail of a packet torn by lost bytes, put in before a response: it starts with
// a 0xA5 whose window (the tail and the response's first two bytes) checks and
// claims a response with a wrong value (fault argument 0) or a packet with that
// status code (1-7). Only the next packet's indicator after the window tells it apart.
std::vector<uint8_t> CaptureAdapter::LookalikeTail(const std::vector<uint8_t>& response) {
    if (config_.generation == CaptureGeneration::kVersion1 || response.size() < 3) return {};
    const auto fault = TakeCaptureFault(fault_, CaptureFaultKind::kLookalike);
    if (!fault) return {};
    const bool q7740 = config_.generation == CaptureGeneration::kQ7740;
    const size_t body = response.size() - 1;
    const size_t header = q7740 ? 1 : 0;
    const size_t value = q7740 ? 44 : 15;
    const size_t free = q7740 ? 0 : 1;  // a byte of no field, or a sample byte
    std::vector<uint8_t> window(body, 0x11);
    window[header] = fault->arg == 0 ? 0x80 : static_cast<uint8_t>(fault->arg << 4);
    window[value] = q7740 ? 0xDE : 0xAD;
    window[value + 1] = q7740 ? 0xAD : 0xDE;
    window[body - 2] = response[0];
    window[body - 1] = response[1];
    window[free] = 0;
    uint8_t check = 0;
    for (uint8_t b : window) check ^= b;
    window[free] = check;
    if (check == 0xA5 || check == 0xFF) {  // keep the tail free of indicator and fill bytes
        window[free + 2] ^= 0x01;
        window[free] ^= 0x01;
    }
    std::vector<uint8_t> tail{0xA5};
    tail.insert(tail.end(), window.begin(), window.end() - 2);
    return tail;
}

namespace {

// Makes the packet's last byte (its check) `check` and the XOR of the bytes after
// its indicator 0 by choosing the byte at `free`.
void SetCheckByte(std::vector<uint8_t>& packet, size_t free, uint8_t check) {
    packet.back() = check;
    packet[free] = 0;
    uint8_t x = 0;
    for (size_t i = 1; i < packet.size(); ++i) x ^= packet[i];
    packet[free] = x;
}

}  // namespace

// Data a reader can enter inside (the stream after a clear starts anywhere), put in
// before a response; the data packets are shaped for it and take no sequence number.
// Shape 0: the last two bytes of a packet whose check byte is 0xA5, then a packet
// whose check byte is 0xA5 too: the window after the first check byte is the
// second packet one byte early, it checks, its header (second generation: that
// packet's indicator; Q7740: its byte 0, which carries no field) claims a response,
// and the second check byte follows it.
// Shape 1: the tail of a packet's copy with one bit flipped (its check fails), from
// a 0xA5 inside it, then the packet: the window from that 0xA5 to the same place in
// the packet checks and claims a response (second generation: the byte after the
// 0xA5 is 0x93; Q7740: the 0xA5 is byte 47 and the check byte 0x93 is the header).
std::vector<uint8_t> CaptureAdapter::DataLookalike() {
    if (config_.generation == CaptureGeneration::kVersion1) return {};
    const auto fault = TakeCaptureFault(fault_, CaptureFaultKind::kDataLookalike);
    if (!fault) return {};
    const bool q7740 = config_.generation == CaptureGeneration::kQ7740;
    auto packet = [&](uint8_t header, uint16_t value) {
        if (q7740) {
            Q7740Fields f;
            f.header = header;
            for (size_t i = 0; i < 20; ++i) f.samples[i] = static_cast<uint16_t>(0x1000 + i);
            f.value = value;
            return Q7740Packet(f);
        }
        return Version2Packet(header, {0x1011, 0x1213, 0x1415, 0x1617, 0x1819, 0x1A1B, 0x1C1D}, value);
    };
    std::vector<uint8_t> out;
    if (fault->arg == 0) {
        auto first = packet(0x01, 0x7777);
        auto second = packet(0x02, 0x3456);
        if (q7740) second[1] = 0x80;  // byte 0: no field
        const size_t free = q7740 ? 49 : 14;  // a byte of no field, or a sample byte
        SetCheckByte(first, free, 0xA5);
        SetCheckByte(second, free, 0xA5);
        out.insert(out.end(), first.end() - 2, first.end());
        out.insert(out.end(), second.begin(), second.end());
        return out;
    }
    auto good = packet(0x01, 0x1300);
    size_t from;
    if (q7740) {
        from = 48;  // byte 47
        good[from] = 0xA5;
        SetCheckByte(good, 49, 0x93);  // byte 48 carries no field
    } else {
        from = 4;  // the second sample's low byte, then its high byte
        good[from] = 0xA5;
        good[from + 1] = 0x93;
        SetCheckByte(good, 14, 0x42);
    }
    auto broken = good;
    broken[2] ^= 0x01;
    out.insert(out.end(), broken.begin() + static_cast<std::ptrdiff_t>(from), broken.end());
    out.insert(out.end(), good.begin(), good.end());
    return out;
}

std::vector<uint8_t> CaptureAdapter::Produce(Clock::time_point now) {
    std::vector<uint8_t> out;
    if (paused_until_) {
        if (now < *paused_until_) return out;
        paused_until_.reset();
        next_due_ = now;
    }
    if (now - next_due_ > kMaxBacklog) next_due_ = now - kMaxBacklog;
    const auto period = std::chrono::nanoseconds(1000000000LL / std::max<uint32_t>(config_.rate, 1));
    while (next_due_ <= now) {
        next_due_ += period;
        ++sent_;
        std::vector<uint8_t> packet;
        if (!responses_.empty()) {
            packet = std::move(responses_.front());
            responses_.pop_front();
            auto torn = LookalikeTail(packet);
            out.insert(out.end(), torn.begin(), torn.end());
            auto lookalike = DataLookalike();
            out.insert(out.end(), lookalike.begin(), lookalike.end());
        } else {
            auto broken = FaultPacket();
            out.insert(out.end(), broken.begin(), broken.end());
            packet = DataPacket();
        }
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

std::string CaptureAdapter::Describe(Clock::time_point now) const {
    const bool paused = paused_until_ && now < *paused_until_;
    return std::string("generation=") + GenerationName(config_.generation) + " rate=" + std::to_string(config_.rate) +
           " sent=" + std::to_string(sent_) + " data=" + std::to_string(data_sequence_) +
           " commands=" + std::to_string(commands_) + " bad_parity=" + std::to_string(bad_parity_) +
           " wakeups=" + std::to_string(wakeups_) + " writes=" + std::to_string(write_count_) +
           " paused=" + (paused ? "yes" : "no") + " fault=" + DescribeCaptureFault(fault_);
}

std::string CaptureAdapter::Writes() const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const auto& write : writes_) {
        if (!text.empty()) text += ' ';
        for (uint8_t b : write) {
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
        }
    }
    return text;
}

}  // namespace vbench
