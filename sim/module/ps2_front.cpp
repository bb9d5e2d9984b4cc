/*
 * Decodes PS/2 bytes into register reads and writes on an Rmi4Module and plays the configured
 * fault along the way. Receive takes one host packet, Byte acknowledges and decodes each byte in
 * it, and Data uses a decoded value as a register address or as a write at the pointer. The
 * decoder state (pending argument, 2-bit groups, pointer, backdoor history) carries over between
 * packets, and Receive drops it on the first powered packet after one that met an unpowered
 * module. Counted faults load their number on first use and run down until set_fault disarms them.
 */
#include "module/ps2_front.h"

#include <algorithm>
#include <array>

#include "module/rmi4.h"
#include "text_parsing.h"
#include "byte_text.h"

namespace vbench {
namespace {

constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kResend = 0xFE;
constexpr uint8_t kResetDone = 0xAA;
constexpr uint8_t kDeviceId = 0x00;
constexpr uint8_t kOverByte = 0xEE;
constexpr uint8_t kAddressMark = 0xE7;
constexpr uint8_t kSetResolution = 0xE8;
constexpr uint8_t kStatusRequest = 0xE9;
constexpr uint8_t kSetSampleRate = 0xF3;
constexpr uint8_t kDisable = 0xF5;
constexpr uint8_t kReset = 0xFF;
constexpr uint8_t kTurboBackdoor = 0x82;
// Byte compares this with the latest bytes received, so its length also sets how much history is
// kept.
constexpr std::array<uint8_t, 11> kBackdoor = {0xF5, 0xE8, 0x01, 0xE8, 0x03, 0xE8, 0x03, 0xE8, 0x03, 0xF3, 0x14};
constexpr uint32_t kMaxLateMs = 600000;
constexpr uint32_t kMaxOver = 4096;
constexpr uint8_t kEraseAllCommand = 3;
constexpr uint64_t kMaxEraseLateCount = 1000;

}  // namespace

std::optional<Ps2Fault> ParsePs2Fault(std::string_view text) {
    auto words = SplitWords(text);
    if (words.empty()) return std::nullopt;
    Ps2Fault fault;
    uint64_t number = 0;
    if (words[0] == "none" && words.size() == 1) return fault;
    if (words[0] == "resend" && words.size() <= 2) {
        fault.kind = Ps2Fault::Kind::kResend;
        if (words.size() == 2) {
            // An explicit 0 is refused because value 0 already stands for the bare "resend", which
            // never runs out.
            if (!ParseDecimal(words[1], 1000000, &number) || number == 0) return std::nullopt;
            fault.value = static_cast<uint32_t>(number);
        }
        return fault;
    }
    if (words[0] == "erase-late" && (words.size() == 2 || words.size() == 3)) {
        if (!ParseDecimal(words[1], kMaxLateMs, &number)) return std::nullopt;
        fault.kind = Ps2Fault::Kind::kEraseLate;
        fault.value = static_cast<uint32_t>(number);
        // "erase-late 500" gives value 500 and count 1; "erase-late 500 3" gives count 3.
        fault.count = 1;
        if (words.size() == 3) {
            if (!ParseDecimal(words[2], kMaxEraseLateCount, &number) || number == 0) return std::nullopt;
            fault.count = static_cast<uint32_t>(number);
        }
        return fault;
    }
    if ((words[0] == "late" || words[0] == "over") && words.size() == 2) {
        const bool late = words[0] == "late";
        if (!ParseDecimal(words[1], late ? kMaxLateMs : kMaxOver, &number)) return std::nullopt;
        fault.kind = late ? Ps2Fault::Kind::kLate : Ps2Fault::Kind::kOver;
        fault.value = static_cast<uint32_t>(number);
        return fault;
    }
    return std::nullopt;
}

// Gives text that ParsePs2Fault turns back into the same fault when the fault came from there;
// erase-late spells out its count even where it was defaulted.
std::string DescribePs2Fault(const Ps2Fault& fault) {
    switch (fault.kind) {
        case Ps2Fault::Kind::kResend:
            return fault.value == 0 ? "resend" : "resend " + std::to_string(fault.value);
        case Ps2Fault::Kind::kLate:
            return "late " + std::to_string(fault.value);
        case Ps2Fault::Kind::kOver:
            return "over " + std::to_string(fault.value);
        case Ps2Fault::Kind::kEraseLate:
            return "erase-late " + std::to_string(fault.value) + " " + std::to_string(fault.count);
        default:
            return "none";
    }
}

// A fault from set_fault wins even when its kind is kNone, which silences the scenario's.
// Otherwise the config text is parsed on each call, and text that does not parse counts as no
// fault.
Ps2Fault Ps2Front::fault(const Rmi4Module& module) const {
    if (fault_) return *fault_;
    return ParsePs2Fault(module.config().ps2_fault).value_or(Ps2Fault{});
}

// Disarming makes the next use load the count again, so setting the same counted fault twice
// starts it over.
void Ps2Front::set_fault(std::optional<Ps2Fault> fault) {
    fault_ = fault;
    counted_resend_armed_ = false;
    erase_late_armed_ = false;
}

// Uses up one of the counted erasures: with count 2 the first two calls return true and later ones
// false. Call it only for a real erase-all write.
bool Ps2Front::TakeEraseLate(const Rmi4Module& module) {
    const Ps2Fault f = fault(module);
    if (f.kind != Ps2Fault::Kind::kEraseLate) return false;
    if (!erase_late_armed_) {
        erase_late_left_ = f.count;
        erase_late_armed_ = true;
    }
    if (erase_late_left_ == 0) return false;
    --erase_late_left_;
    return true;
}

uint32_t Ps2Front::TakeAnswerDelay() {
    const uint32_t delay = answer_delay_ms_;
    answer_delay_ms_ = 0;
    return delay;
}

// Byte asks once per received byte, so "resend 2" refuses the next two bytes whichever packets
// carry them.
bool Ps2Front::TakeResend(const Rmi4Module& module) {
    const Ps2Fault f = fault(module);
    if (f.kind != Ps2Fault::Kind::kResend) return false;
    if (f.value == 0) return true;
    if (!counted_resend_armed_) {
        resends_left_ = f.value;
        counted_resend_armed_ = true;
    }
    if (resends_left_ == 0) return false;
    --resends_left_;
    return true;
}

// Drops the address mark, the pointer and half-collected groups together; data values then go
// nowhere until a new E7 and address arrive.
void Ps2Front::ForgetPointer() {
    address_next_ = false;
    pointer_.reset();
    groups_ = 0;
    group_value_ = 0;
}

std::vector<uint8_t> Ps2Front::Receive(Rmi4Module& module, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    // A device that lost its supply starts again as a plain PS/2 device.
    if (!module.powered()) {
        was_powered_ = false;
        return out;
    }
    if (!was_powered_) {
        rmi_ = false;
        awaiting_argument_.reset();
        history_.clear();
        ForgetPointer();
        was_powered_ = true;
    }
    // Counted before the busy check, so a packet lost to an erase shows in both packets() and
    // unheard(); one sent to an unpowered module shows in neither.
    ++packets_;
    // A delay belongs to one packet: a value nobody took must not hold up the next answer.
    answer_delay_ms_ = 0;
    // Busy erasing: the device clocks nothing in.
    if (std::chrono::steady_clock::now() < busy_until_) {
        ++unheard_;
        return out;
    }
    for (uint8_t byte : bytes) {
        Byte(module, byte, &out);
        // A reset or lost supply in the middle ends the packet: the rest goes unheard.
        if (!module.powered()) break;
    }
    if (!out.empty()) {
        // The extra bytes follow the whole packet's answer once, not each acknowledgement.
        const Ps2Fault f = fault(module);
        if (f.kind == Ps2Fault::Kind::kOver) out.insert(out.end(), f.value, kOverByte);
    }
    sent_ += out.size();
    return out;
}

// Appends the acknowledgement first, then whatever the byte produces. A byte refused with 0xFE
// touches neither the decoder nor the history, so the host can repeat it and the sequence still
// fits.
void Ps2Front::Byte(Rmi4Module& module, uint8_t byte, std::vector<uint8_t>* out) {
    ++received_;
    if (TakeResend(module)) {
        // A resend request: the byte was not taken.
        ++resends_;
        out->push_back(kResend);
        return;
    }
    out->push_back(kAck);
    // Arguments are recorded as well as commands, since the backdoor sequence contains both.
    history_.push_back(byte);
    if (history_.size() > kBackdoor.size()) history_.pop_front();

    // The byte after E8 or F3 is an argument whatever its value: 0xFF here is not a reset.
    if (awaiting_argument_) {
        const uint8_t command = *awaiting_argument_;
        awaiting_argument_.reset();
        if (command == kSetResolution) {
            // Arguments 1, 3, 0, 2 build 0x01, 0x07, 0x1C and finally 0x72.
            group_value_ = static_cast<uint8_t>(group_value_ << 2 | (byte & 0x03));
            if (++groups_ == 4) {
                const uint8_t value = group_value_;
                groups_ = 0;
                group_value_ = 0;
                if (rmi_) Data(module, value, out);
            }
        } else {
            // F3 brings a whole byte, so groups left over from an unfinished E8 series must not
            // leak into the next one.
            groups_ = 0;
            group_value_ = 0;
            if (rmi_) Data(module, byte, out);
        }
    } else {
        switch (byte) {
            case kSetResolution:
            case kSetSampleRate:
                awaiting_argument_ = byte;
                break;
            case kAddressMark:
                groups_ = 0;
                group_value_ = 0;
                if (rmi_) address_next_ = true;
                break;
            case kStatusRequest: {
                // Outside RMI mode, or with no address set, the answer keeps its length with three
                // zeros.
                std::vector<uint8_t> data(3, 0);
                if (rmi_ && pointer_) {
                    // One register read from the address, three bytes at a time: a register
                    // served whole (an identifier, a data packet) reads on where it left off.
                    if (*pointer_ != static_cast<uint16_t>(read_start_ + read_offset_)) {
                        // A register write moved the pointer off the end of the last read, so a
                        // new read starts here. Without one, requests after address 0x14 pass skip
                        // 0, 3, 6 with the same start.
                        read_start_ = *pointer_;
                        read_offset_ = 0;
                    }
                    data = module.ReadRegistersFrom(read_start_, read_offset_, 3);
                    read_offset_ += 3;
                    *pointer_ = static_cast<uint16_t>(*pointer_ + 3);
                }
                out->insert(out->end(), data.begin(), data.end());
                break;
            }
            case kDisable:
                ForgetPointer();
                break;
            case kReset:
                // Leaves RMI mode only; the module's registers are not reset.
                rmi_ = false;
                ForgetPointer();
                out->push_back(kResetDone);
                out->push_back(kDeviceId);
                ++reset_answers_;
                break;
            case kTurboBackdoor:
                rmi_ = true;
                ForgetPointer();
                break;
            default:
                break;
        }
    }
    // Tested after decoding, so the final 0x14 has already served as F3's argument. In RMI mode a
    // leading F5 taken as a command has dropped the pointer, so the values decoded from the
    // sequence write nothing.
    if (history_.size() == kBackdoor.size() && std::equal(history_.begin(), history_.end(), kBackdoor.begin())) {
        rmi_ = true;
        ForgetPointer();
        history_.clear();
    }
}

void Ps2Front::Data(Rmi4Module& module, uint8_t value, std::vector<uint8_t>* out) {
    if (address_next_) {
        address_next_ = false;
        // The page is fixed when the address arrives; a page select written later does not move
        // this pointer.
        pointer_ = static_cast<uint16_t>(module.page() << 8 | value);
        read_start_ = *pointer_;
        read_offset_ = 0;
        return;
    }
    if (!pointer_) return;
    // Remembered before the write, because the write itself may reset the module or enter the
    // bootloader, and only a comparison shows that this byte did it.
    const uint64_t resets = module.resets();
    const bool bootloader = module.flash() && module.flash()->in_bootloader();
    const uint16_t address = *pointer_;
    module.WriteRegisters(address, &value, 1);
    *pointer_ = static_cast<uint16_t>(*pointer_ + 1);
    // TakeEraseLate comes last in the condition because it uses up a count; other writes must not
    // reach it.
    if (value == kEraseAllCommand && module.flash() && address == module.flash()->command_register() &&
        TakeEraseLate(module)) {
        const uint32_t ms = fault(module).value;
        busy_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        answer_delay_ms_ = ms;
    }
    const bool entered_bootloader = module.flash() && module.flash()->in_bootloader() && !bootloader;
    // A write that left the module without power announces nothing; the acknowledgement Byte
    // pushed earlier stays in the answer.
    if (module.powered() && (module.resets() != resets || entered_bootloader)) {
        // The device restarts as a plain PS/2 device and says so.
        rmi_ = false;
        ForgetPointer();
        out->push_back(kResetDone);
        out->push_back(kDeviceId);
        ++reset_answers_;
    }
}

}  // namespace vbench
