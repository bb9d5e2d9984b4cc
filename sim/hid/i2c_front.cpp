/*
 * Turns I2C register traffic into report calls on a HidDevice and holds the answers until the bus
 * reads them. Write chooses by register number whether to select a descriptor, run a command or
 * pass on an output report. A selected answer waits in selected_ for the next Read alone, while
 * input reports line up in inputs_ and are read when nothing is selected. The interrupt follows
 * that queue.
 */
#include "hid/i2c_front.h"

#include <algorithm>

namespace vbench {
namespace {

constexpr uint8_t kOpReset = 0x01, kOpGetReport = 0x02, kOpSetReport = 0x03, kOpSetPower = 0x08;
constexpr size_t kDescriptorBytes = 30;
constexpr size_t kMaxQueuedInputs = 4096;

void PutLe16(std::vector<uint8_t>& out, size_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

uint16_t I2cLe16(const std::vector<uint8_t>& bytes, size_t at) {
    return at + 1 < bytes.size() ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : 0;
}

HidConfig FrontConfig(const ModuleConfig& module) {
    HidConfig config;
    config.vendor_id = module.hid_vendor_id;
    config.bus = HidBus::kI2c;
    config.dialect = HidDialect::kSpb;
    config.input_length = module.hid_input_length;
    config.output_length = module.hid_output_length;
    config.module = module;
    return config;
}

// The length counts its own two bytes, so a 3-byte report becomes 05 00 and then the report.
std::vector<uint8_t> WithLength(const std::vector<uint8_t>& report) {
    std::vector<uint8_t> bytes;
    PutLe16(bytes, report.size() + 2);
    bytes.insert(bytes.end(), report.begin(), report.end());
    return bytes;
}

}  // namespace

I2cHidFront::I2cHidFront(const ModuleConfig& config, Rmi4Module& module)
    : config_(config), module_(module), device_(FrontConfig(config), module) {}

std::vector<uint8_t> I2cHidFront::Descriptor() const {
    std::vector<uint8_t> d;
    PutLe16(d, config_.hid_descriptor_length);
    PutLe16(d, 0x0100);
    PutLe16(d, device_.descriptor().size());
    PutLe16(d, kI2cHidReportDescriptorRegister);
    PutLe16(d, kI2cHidInputRegister);
    PutLe16(d, config_.hid_input_length + 2u);
    PutLe16(d, kI2cHidOutputRegister);
    PutLe16(d, config_.hid_output_length + 2u);
    PutLe16(d, kI2cHidCommandRegister);
    PutLe16(d, kI2cHidDataRegister);
    PutLe16(d, config_.hid_vendor_id);
    PutLe16(d, 0x0001);
    PutLe16(d, 0x0100);
    // The thirteen fields fill 26 bytes and the last four stay zero. The first field is the
    // configured length, which may differ from the 30 bytes returned.
    d.resize(kDescriptorBytes, 0);
    return d;
}

void I2cHidFront::Queue(const std::vector<HidInput>& inputs) {
    for (const HidInput& input : inputs) {
        // When the host does not read, the oldest report is lost and the queue stays bounded.
        if (inputs_.size() >= kMaxQueuedInputs) inputs_.pop_front();
        inputs_.push_back(WithLength(input.bytes));
    }
}

void I2cHidFront::Command(const std::vector<uint8_t>& bytes) {
    // bytes: command register (2), then [type << 4 | id, opcode, (id when the low nibble is 0xF)].
    if (bytes.size() < 4) return;
    size_t at = 2;
    uint8_t id = bytes[at] & 0x0F;
    const uint8_t opcode = bytes[at + 1] & 0x0F;
    at += 2;
    // A low nibble of 0xF puts the ID in a byte of its own: after 24 00, the bytes 3F 02 0E get
    // feature report 0x0E.
    if (id == 0x0F) {
        if (at >= bytes.size()) return;
        id = bytes[at++];
    }
    switch (opcode) {
        case kOpReset:
            ++resets_;
            inputs_.clear();
            selected_.reset();
            // PowerUp leaves a borrowed module alone, so the module is reset here, and only while
            // it has power.
            if (module_.powered()) module_.Reset();
            device_.PowerUp();
            // The reset is announced by an input report of length 0.
            inputs_.push_back({0x00, 0x00});
            break;
        case kOpSetPower:
            power_on_ = (bytes[2] & 0x03) == 0;
            break;
        case kOpGetReport: {
            HidOutcome outcome = device_.GetFeature(id, 0xFFFF);
            selected_ = outcome.status == kHidStatusOk ? WithLength(outcome.reply) : std::vector<uint8_t>{0, 0};
            break;
        }
        case kOpSetReport: {
            // Then the data register (2), the length (2, counting itself) and the report.
            if (bytes.size() < at + 4) return;
            const size_t length = I2cLe16(bytes, at + 2);
            const size_t start = at + 4;
            if (length < 2) return;
            // The length includes its own two bytes, so 4 means two report bytes from start. A
            // length beyond the bytes sent is cut to what arrived.
            const size_t end = std::min(bytes.size(), start + length - 2);
            HidOutcome outcome = device_.SetFeature(std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + end));
            Queue(outcome.inputs);
            break;
        }
        default:
            break;
    }
}

void I2cHidFront::Write(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2) return;
    const uint16_t reg = I2cLe16(bytes, 0);
    // Drops an answer nobody read. This has to come before Command, which may select a new one.
    selected_.reset();
    if (bytes.size() == 2) {
        if (reg == kI2cHidDescriptorRegister) selected_ = Descriptor();
        if (reg == kI2cHidReportDescriptorRegister) selected_ = device_.descriptor();
        return;
    }
    if (reg == kI2cHidCommandRegister) {
        Command(bytes);
    } else if (reg == kI2cHidOutputRegister && bytes.size() >= 4) {
        // The output register takes a 16-bit length (counting itself), then the report.
        const size_t length = I2cLe16(bytes, 2);
        if (length < 3) return;
        // The length is counted from offset 2: a value of 5 ends at offset 7 and leaves three
        // report bytes, 4 to 6.
        const size_t end = std::min(bytes.size(), 2 + length);
        HidOutcome outcome = device_.WriteOutput(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + end));
        Queue(outcome.inputs);
    }
}

std::vector<uint8_t> I2cHidFront::Read(size_t count) {
    std::vector<uint8_t> bytes;
    if (selected_) {
        bytes = std::move(*selected_);
        selected_.reset();
    } else {
        InterruptAsserted();  // picks up an attention change first
        if (!inputs_.empty()) {
            bytes = std::move(inputs_.front());
            inputs_.pop_front();
        }
    }
    // The report has already left the queue, so bytes cut off here cannot be read later. With
    // nothing waiting, the zeros read as length 0.
    bytes.resize(count, 0);
    return bytes;
}

bool I2cHidFront::InterruptAsserted() {
    // Asking has a side effect: an attention change becomes a queued report here, so the answer
    // already includes it.
    if (auto change = device_.AttentionChange()) Queue({*change});
    return !inputs_.empty();
}

// Unlike the reset command, this queues no empty report and leaves the module itself untouched.
void I2cHidFront::Restore() {
    inputs_.clear();
    selected_.reset();
    power_on_ = false;
    resets_ = 0;
    device_.PowerUp();
}

std::string I2cHidFront::Describe() const {
    return "inputs=" + std::to_string(inputs_.size()) + " mode=" + std::to_string(device_.mode()) +
           " power=" + (power_on_ ? "on" : "off") + " resets=" + std::to_string(resets_);
}

}  // namespace vbench
