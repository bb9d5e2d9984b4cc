#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbench {

class Rmi4Module;

// How a PS/2 device misbehaves: answer 0xFE (resend) in place of its acknowledgements, answer
// late, deliver more bytes than asked for, or stay busy after an erase-all command.
struct Ps2Fault {
    enum class Kind { kNone, kResend, kLate, kOver, kEraseLate };
    Kind kind = Kind::kNone;
    // kResend: how many acknowledgements become 0xFE (0: every one); kLate, kEraseLate:
    // milliseconds; kOver: extra bytes after each answer.
    uint32_t value = 0;
    // kEraseLate: how many erase-all commands make the device busy.
    uint32_t count = 0;
};

// "none", "resend [N]", "late MS", "over N" or "erase-late MS [N]"; nullopt for anything else.
// erase-late: after each of the first N (default 1) erase-all commands written to the flash
// command register the device is busy erasing for MS ms: it hears no byte meanwhile and sends
// the acknowledgements of the packet that carried the command only when it is done.
std::optional<Ps2Fault> ParsePs2Fault(std::string_view text);
std::string DescribePs2Fault(const Ps2Fault& fault);

// The PS/2 face of an RMI4 module. As a plain PS/2 device it acknowledges every command and
// argument byte with 0xFA and answers a reset (0xFF) with 0xAA 0x00. The backdoor (F5, E8 01,
// E8 03, E8 03, E8 03, F3 14, or the single byte 0x82) opens RMI mode, where
//   E7          marks the next data byte as a register address (on the page selected at 0xFF),
//   E8 x (x4)   carries one data byte in four 2-bit groups, high bits first,
//   F3 b        carries the data byte b at once,
//   E9          answers 0xFA and the three registers at the register pointer, which moves on.
// Data bytes after an address go to consecutive registers. A module reset (F01's reset bit) or
// entering the bootloader drops RMI mode and answers 0xAA 0x00 after the acknowledgement.
class Ps2Front {
  public:
    // The bytes the device sends back for the host's `bytes`; none while the module is unpowered.
    std::vector<uint8_t> Receive(Rmi4Module& module, const std::vector<uint8_t>& bytes);

    bool rmi_mode() const { return rmi_; }
    // Until cleared with nullopt; without one the scenario's `ps2_fault` applies.
    void set_fault(std::optional<Ps2Fault> fault);
    Ps2Fault fault(const Rmi4Module& module) const;

    uint64_t packets() const { return packets_; }      // host transmissions
    uint64_t received() const { return received_; }    // bytes from the host
    uint64_t sent() const { return sent_; }            // bytes to the host
    uint64_t resends() const { return resends_; }      // 0xFE answers
    uint64_t reset_answers() const { return reset_answers_; }
    uint64_t unheard() const { return unheard_; }      // host transmissions lost while busy
    void ResetCounters() { packets_ = received_ = sent_ = resends_ = reset_answers_ = unheard_ = 0; }

    // How long the answer of the last Receive must wait (0: none); asking clears it.
    uint32_t TakeAnswerDelay();

  private:
    void Byte(Rmi4Module& module, uint8_t byte, std::vector<uint8_t>* out);
    void Data(Rmi4Module& module, uint8_t value, std::vector<uint8_t>* out);
    void ForgetPointer();
    bool TakeResend(const Rmi4Module& module);
    // After an erase-all command: whether this one leaves the device busy.
    bool TakeEraseLate(const Rmi4Module& module);

    bool rmi_ = false;
    std::optional<uint8_t> awaiting_argument_;  // E8 or F3 waiting for its argument
    uint8_t groups_ = 0;                        // 2-bit groups collected by E8 arguments
    uint8_t group_value_ = 0;
    bool address_next_ = false;
    std::optional<uint16_t> pointer_;
    // Status requests after an address read on as one register read from there.
    uint16_t read_start_ = 0;
    size_t read_offset_ = 0;
    std::deque<uint8_t> history_;  // the last bytes received, to spot the backdoor
    bool was_powered_ = false;
    std::optional<Ps2Fault> fault_;
    uint32_t resends_left_ = 0;  // of a counted resend fault; set when the fault is set
    bool counted_resend_armed_ = false;
    uint32_t erase_late_left_ = 0;  // of an erase-late fault; set when the fault is set
    bool erase_late_armed_ = false;
    std::chrono::steady_clock::time_point busy_until_{};
    uint32_t answer_delay_ms_ = 0;
    uint64_t packets_ = 0, received_ = 0, sent_ = 0, resends_ = 0, reset_answers_ = 0, unheard_ = 0;
};

}  // namespace vbench
