/*
 * Simulates a HID touch device: it turns the host's output and feature reports into register
 * transfers on an RMI4 module and queues the input reports that answer them. WriteOutput pads a
 * report and hands it to HandleWrite or HandleReadRequest; GetFeature and SetFeature serve the
 * mode report and the bridge-lite configuration rows. Results come back in a HidOutcome: a status,
 * the bytes taken or a reply, input reports in sending order, and unplug requests for the caller
 * to carry out. A write longer than one report is tracked in pending_ between calls. Attention is
 * reported as changes against attention_reported_, checked after the request's own work, and
 * injected faults are consulted at fixed points along the way.
 */
#include "hid/device.h"

#include <algorithm>

#include "hid/descriptor.h"

namespace vbench {
namespace {

// The count byte is followed by a little-endian address. In the long form a 16-bit total length
// follows at bytes 4 and 5.
constexpr size_t kHeader = 4;  // report ID, count, address low, address high
// Bridge-lite configuration rows: group and command bytes.
constexpr uint8_t kGroupPower = 0x04, kCommandPower = 0x01;
constexpr uint8_t kGroupAttention = 0x03, kCommandAttention = 0x02;
constexpr uint8_t kGroupMcuReset = 0x02, kCommandMcuReset = 0x03;
constexpr uint8_t kGroupExternalReset = 0x04, kCommandExternalReset = 0x04;
// Report ID, group, command and two value bytes.
constexpr size_t kConfigRowLength = 5;
constexpr size_t kModeReportLength = 5;
constexpr uint8_t kAttentionReleased = 0x0C;
constexpr uint8_t kAttentionAsserted = 0x00;
// The data bytes of a stray data report.
constexpr uint8_t kStrayByte = 0xA5;

// Hosts of a HID module on USB select the page at 0xFF and then send register
// numbers alone; full addresses still carry their page.
ModuleConfig ModuleBehind(const HidConfig& config) {
    // Works on a copy, so the device's own configuration keeps what the scenario gave.
    ModuleConfig module = config.module;
    if (!module.short_addresses_on_selected_page) module.short_addresses_on_selected_page = config.bus == HidBus::kUsb;
    return module;
}

// Low byte first: 34 12 reads as 0x1234. The caller must have checked that at + 1 is inside the
// vector.
uint16_t Le16(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

// The descriptor and the module are built from config_, and module_ from own_module_. Members are
// initialized in declaration order, so the class must declare them in that order.
HidDevice::HidDevice(HidConfig config)
    : config_(std::move(config)),
      descriptor_(BuildReportDescriptor(config_)),
      own_module_(std::make_unique<Rmi4Module>(ModuleBehind(config_))),
      module_(own_module_.get()) {
    PowerUp();
}

// The module belongs to the caller and must outlive the device. With own_module_ empty, PowerUp
// leaves this module's power and state alone.
HidDevice::HidDevice(HidConfig config, Rmi4Module& module)
    : config_(std::move(config)), descriptor_(BuildReportDescriptor(config_)), module_(&module) {
    PowerUp();
}

// Brings the device to its power-up state. Faults and copies_sent_ are not touched here.
void HidDevice::PowerUp() {
    if (own_module_) {
        own_module_->Restore();
        // The device's own supply: after a power failure the module comes straight back.
        own_module_->set_restart_after_power_loss(true);
        own_module_->PowerOn();
    }
    pending_.reset();
    silent_until_.reset();
    split_.clear();
    slow_ms_ = 0;
    mode_ = config_.mode;
    refuse_mode_set_ = config_.refuse_first_mode_set;
    attention_enabled_ = true;
    mcu_resets_ = external_resets_ = 0;
    reset_level_ = reset_duration_ = 0;
    // Until the host sets a configuration row, reading one back describes the module's power.
    last_group_ = kGroupPower;
    last_command_ = kCommandPower;
    // Nobody has the device open yet, so the level at power-up counts as told.
    attention_reported_ = AttentionLevel();
}

bool HidDevice::AttentionLevel() const {
    // With its attention reports switched off, a bridge-lite device counts as released whatever
    // the module does.
    if (config_.kind == HidKind::kBridgeLite && !attention_enabled_) return false;
    return module_->AttentionAsserted();
}

// Returns a report if the level differs from the one last told, and records it as told, so the
// caller must deliver the result. A level that rises and falls between two calls produces nothing.
std::optional<HidInput> HidDevice::AttentionChange() {
    bool level = AttentionLevel();
    if (level == attention_reported_) return std::nullopt;
    attention_reported_ = level;
    return AttentionReport(level);
}

HidInput HidDevice::AttentionReport(bool level) const {
    HidInput input;
    // At least two bytes, so that the ID and level below have room even with a declared input
    // length of 0 or 1.
    input.bytes.assign(std::max<size_t>(config_.input_length, 2), 0);
    input.bytes[0] = kReportAttention;
    input.bytes[1] = level ? kAttentionAsserted : kAttentionReleased;
    return input;
}

// Runs before WriteOutput's final AttentionChange. In level mode it leaves the reporting to that
// call; in the other modes it marks the current level as told, so that call adds nothing of its
// own.
void HidDevice::ReportResetAttention(HidOutcome* outcome) {
    const ResetAttention& wanted = config_.reset_attention;
    if (wanted.mode == ResetAttention::Mode::kLevel) return;
    // The level after the reset counts as told: only the report below (if any) goes out.
    attention_reported_ = AttentionLevel();
    if (wanted.mode == ResetAttention::Mode::kNever) return;
    // Says asserted whatever the module's level is at this point.
    HidInput input = AttentionReport(true);
    if (wanted.mode == ResetAttention::Mode::kLate) input.delay_ms = wanted.delay_ms;
    outcome->inputs.push_back(std::move(input));
}

uint32_t HidDevice::OpenStatus() {
    if (faults_.Take(HidFaultKind::kOpenBusy)) return kHidStatusBusy;
    if (faults_.Take(HidFaultKind::kOpenDenied)) return kHidStatusDenied;
    return kHidStatusOk;
}

HidOutcome HidDevice::WriteOutput(const std::vector<uint8_t>& report) {
    HidOutcome outcome;
    // Checked ahead of the faults, so a malformed report does not use one up.
    if (report.empty() || report.size() > config_.output_length) {
        outcome.status = kHidStatusInvalid;
        return outcome;
    }
    if (faults_.Take(HidFaultKind::kIoError)) {
        outcome.status = kHidStatusIoError;
        return outcome;
    }
    if (auto fault = faults_.Take(HidFaultKind::kShortWrite)) {
        uint32_t size = static_cast<uint32_t>(report.size());
        // The count taken stays below the report's size: for 64 bytes, an argument of 10 gives 10,
        // while 0 or anything from 64 up gives 63. The module sees none of the bytes.
        outcome.taken = fault->arg == 0 || fault->arg >= size ? size - 1 : fault->arg;
        return outcome;
    }
    if (Silent()) {
        // The transport takes the report; the module behind it never hears it.
        outcome.taken = static_cast<uint32_t>(report.size());
        return outcome;
    }
    // Bytes the host did not send read as zero, as in a report padded to its full length.
    std::vector<uint8_t> full = report;
    full.resize(config_.output_length, 0);
    if (full[0] == kReportWrite) {
        // A write can reset the module through its command register. Comparing the reset counter
        // before and after shows this without decoding the address here.
        const uint64_t resets = module_->resets();
        HandleWrite(full, &outcome);
        if (module_->resets() != resets) {
            ReportResetAttention(&outcome);
            if (config_.reset_replug != ResetReplug::kOff) {
                // Both non-off settings unplug the device; replug tells the caller whether it
                // comes back.
                outcome.unplug = true;
                outcome.replug = config_.reset_replug == ResetReplug::kNewLocation;
            }
        }
    } else if (full[0] == kReportReadRequest) {
        HandleReadRequest(full, &outcome);
    } else {
        outcome.status = kHidStatusIoError;  // an output report the device does not declare
        return outcome;
    }
    outcome.taken = static_cast<uint32_t>(report.size());
    // Added last, so data reports and any reset report go out ahead of an attention change.
    if (auto attention = AttentionChange()) outcome.inputs.push_back(*attention);
    return outcome;
}

// The module's bus takes the address high byte first, unlike the report: 0x0102 is sent as 01 02
// and then the data. An unpowered module gets nothing, and the host is not told.
void HidDevice::Store(uint16_t address, const uint8_t* data, size_t count) {
    if (!module_->powered() || count == 0) return;
    std::vector<uint8_t> bytes(count + 2);
    bytes[0] = static_cast<uint8_t>(address >> 8);
    bytes[1] = static_cast<uint8_t>(address & 0xFF);
    std::copy(data, data + count, bytes.begin() + 2);
    module_->BusWrite(bytes, false);
}

// Handles one report of a register write. In the RMI form with 64-byte reports, 100 bytes to
// 0x0400 start with a header report that stores nothing and leaves 100 pending; the next reports
// store 60 at 0x0400 and 40 at 0x043C. The SPB form stores 58 bytes from its first report and
// leaves 42 for the second.
void HidDevice::HandleWrite(const std::vector<uint8_t>& report, HidOutcome* outcome) {
    if (report.size() < kHeader) return;
    const size_t room = report.size() - kHeader;  // data bytes one report carries
    const bool spb = config_.EffectiveDialect() == HidDialect::kSpb;
    const uint8_t count = report[1];
    const uint16_t address = Le16(report, 2);
    // The count value that announces a 16-bit total at bytes 4 and 5 depends on the dialect.
    const bool long_header = spb ? count == 0 : count == 0xFF;

    // A continuation repeats the transfer's address and carries at most the bytes still owed.
    if (pending_ && !long_header && count != 0 && address == pending_->start && count <= pending_->left &&
        count <= room) {
        // Matching uses the transfer's start address, while the data goes to the running address.
        // A short write to the same start that fits in what is owed therefore counts as a
        // continuation.
        Store(pending_->address, &report[kHeader], count);
        pending_->address = static_cast<uint16_t>(pending_->address + count);
        pending_->left -= count;
        ++pending_->reports;
        // The fault's argument is the number of reports after which the device drops off, counting
        // the first. It is peeked at and taken only if bytes are still owed, so a transfer that
        // completes leaves it in place.
        auto fault = faults_.Peek(HidFaultKind::kUnplugMid);
        if (fault && pending_->left > 0 && pending_->reports >= fault->arg) {
            faults_.Take(HidFaultKind::kUnplugMid);
            outcome->unplug = true;
        }
        if (pending_->left == 0) pending_.reset();
        return;
    }
    // Anything else starts a new transfer; one left unfinished is abandoned.
    pending_.reset();
    uint32_t total = 0;
    size_t data_at = kHeader;
    if (long_header) {
        if (report.size() < kHeader + 2) return;
        total = Le16(report, 4);
        // The SPB long form carries data from byte 6; the RMI header report carries none.
        data_at = spb ? kHeader + 2 : report.size();
    } else {
        // In the RMI form a count of 0 stores nothing; its one effect is to abandon an unfinished
        // transfer.
        total = count;
    }
    // For the RMI long form data_at is the report's size, so this is 0. A short count above the
    // room also leaves a remainder: 70 in a 64-byte report stores 60 and leaves 10 pending.
    size_t here = std::min<size_t>(total, report.size() - data_at);
    Store(address, report.data() + data_at, here);
    if (total > here) {
        pending_ = PendingWrite{static_cast<uint16_t>(address + here), address,
                                static_cast<uint32_t>(total - here), 1};
        auto fault = faults_.Peek(HidFaultKind::kUnplugMid);
        // This was the transfer's first report, so an argument of 0 or 1 applies here; higher ones
        // wait for the continuations.
        if (fault && fault->arg <= 1) {
            faults_.Take(HidFaultKind::kUnplugMid);
            outcome->unplug = true;
        }
    }
}

bool HidDevice::Silent() const {
    return silent_until_ && std::chrono::steady_clock::now() < *silent_until_;
}

uint64_t HidDevice::SilenceLeftMs() const {
    if (!Silent()) return 0;
    // Rounded up, so a remaining fraction of a millisecond shows as 1 instead of 0.
    return static_cast<uint64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(*silent_until_ - std::chrono::steady_clock::now()).count());
}

std::optional<std::string> HidDevice::SetSplit(std::vector<uint32_t> sizes) {
    // The ID and count bytes take two, so 64-byte reports have room for 62 data bytes.
    const uint32_t room = config_.input_length >= 3 ? config_.input_length - 2u : 0;
    for (uint32_t size : sizes) {
        if (size > room) return "a report carries at most " + std::to_string(room) + " data bytes";
        // Its count byte 0 means the whole expected chunk there.
        if (size == 0 && config_.count_zero) return "a count_zero device cannot send a report carrying nothing";
    }
    // Stored after the whole list has passed, so a refused list leaves the earlier split in force.
    split_ = std::move(sizes);
    return std::nullopt;
}

// Cuts a reply into report sizes, first by the requested split and then by full reports. With 100
// bytes, room 62 and split {10, 0, 20} the result is 10, 0, 20, 62, 8; the 0 becomes a report
// carrying nothing.
std::vector<size_t> HidDevice::ReportSizes(size_t total, size_t room) {
    std::vector<size_t> sizes;
    size_t at = 0;
    for (uint32_t size : split_) {
        if (at >= total) break;
        sizes.push_back(std::min<size_t>(size, total - at));
        at += sizes.back();
    }
    // A split serves one reply, even if the data ran out before the list did.
    split_.clear();
    // Room must not be 0, or this loop would not advance; HandleReadRequest returns early in that
    // case.
    for (; at < total; at += sizes.back()) sizes.push_back(std::min(room, total - at));
    return sizes;
}

// Builds one data report and then applies the faults to it. The caller keeps count within the
// input length less two.
HidInput HidDevice::DataReport(const uint8_t* data, size_t count, bool whole) {
    HidInput input;
    input.bytes.assign(config_.input_length, 0);
    input.bytes[0] = kReportReadData;
    // A count of 0 stands for the full expected chunk, so a chunk made smaller by a split gives
    // its real count even on a count_zero device.
    input.bytes[1] = config_.count_zero && whole ? 0 : static_cast<uint8_t>(count);
    input.delay_ms = slow_ms_;
    std::copy(data, data + count, input.bytes.begin() + 2);
    if (auto fault = faults_.Take(HidFaultKind::kWrongId)) input.bytes[0] = static_cast<uint8_t>(fault->arg);
    if (auto fault = faults_.Take(HidFaultKind::kCountOver))
        input.bytes[1] = static_cast<uint8_t>(std::min<uint32_t>(255, count + fault->arg));
    // Comes after the raised count, so 0 wins when both faults are set.
    if (faults_.Take(HidFaultKind::kCountZero)) input.bytes[1] = 0;
    // Cutting comes after the writes to bytes 0 and 1, which might not exist afterwards.
    if (auto fault = faults_.Take(HidFaultKind::kShort))
        input.bytes.resize(std::min<size_t>(fault->arg, input.bytes.size()));
    if (auto fault = faults_.Take(HidFaultKind::kLate)) input.delay_ms += fault->arg;
    return input;
}

void HidDevice::HandleReadRequest(const std::vector<uint8_t>& report, HidOutcome* outcome) {
    // A read request abandons an unfinished write, even when the request itself turns out to be
    // unusable.
    pending_.reset();
    if (report.size() < kHeader) return;
    const bool spb = config_.EffectiveDialect() == HidDialect::kSpb;
    const uint8_t count = report[1];
    const uint16_t address = Le16(report, 2);
    uint32_t total = count;
    if (spb ? count == 0 : count == 0xFF) {
        if (report.size() < kHeader + 2) return;
        total = Le16(report, 4);
    }
    // No error is raised here: the host's report is accepted and no data follows.
    if (total == 0 || !module_->powered()) return;
    if (faults_.Take(HidFaultKind::kSilent)) return;
    if (module_->ReadFails(address, total)) {
        outcome->status = kHidStatusIoError;
        return;
    }
    const size_t chunk_room = config_.input_length >= 3 ? config_.input_length - 2u : 0;
    if (chunk_room == 0) return;  // no room for data in an input report
    // Sets the module's read address, so it must come right before the read.
    module_->BusWrite({static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF)}, false);
    std::vector<uint8_t> data = module_->BusRead(total);
    std::optional<HidFault> unplug = faults_.Peek(HidFaultKind::kUnplugMid);
    if (auto stray = faults_.Take(HidFaultKind::kStray)) {
        // A report no request asked for, in its own write before the reply.
        std::vector<uint8_t> bytes(std::min<size_t>(stray->arg, chunk_room), kStrayByte);
        HidInput input;
        input.bytes.assign(config_.input_length, 0);
        input.bytes[0] = kReportReadData;
        input.bytes[1] = config_.count_zero ? 0 : static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), input.bytes.begin() + 2);
        outcome->inputs.push_back(std::move(input));
    }
    // Counts data reports for the unplug fault; strays and duplicates are not included. With 100
    // bytes sent as 62 and 38 and an argument of 1, the device drops off after the first 62.
    uint32_t sent = 0;
    size_t at = 0;
    for (const size_t chunk : ReportSizes(data.size(), chunk_room)) {
        // The last argument tells whether the chunk is as large as it could be: the full room, or
        // whatever is left.
        outcome->inputs.push_back(DataReport(data.data() + at, chunk, chunk == std::min(chunk_room, data.size() - at)));
        at += chunk;
        // The copy goes out right behind the report, in its own write.
        if (faults_.Take(HidFaultKind::kDuplicate)) {
            outcome->inputs.push_back(outcome->inputs.back());
            ++copies_sent_;
        }
        if (unplug && ++sent >= unplug->arg && at < data.size()) {
            faults_.Take(HidFaultKind::kUnplugMid);
            outcome->unplug = true;
            return;
        }
    }
}

// Answers for the group and command last accepted by ApplyConfigRow, with values read from the
// current state. An MCU reset row has no values and keeps its zeros.
std::vector<uint8_t> HidDevice::ConfigRow() const {
    std::vector<uint8_t> row = {kReportBridgeConfig, last_group_, last_command_, 0, 0};
    if (last_group_ == kGroupPower && last_command_ == kCommandPower) {
        row[3] = 1;
        row[4] = module_->powered() ? 1 : 0;
    } else if (last_group_ == kGroupAttention && last_command_ == kCommandAttention) {
        row[3] = attention_enabled_ ? 1 : 0;
    } else if (last_group_ == kGroupExternalReset && last_command_ == kCommandExternalReset) {
        row[3] = reset_level_;
        row[4] = reset_duration_;
    }
    return row;
}

HidOutcome HidDevice::GetFeature(uint8_t report_id, uint16_t length) {
    HidOutcome outcome;
    if (faults_.Take(HidFaultKind::kIoError)) {
        outcome.status = kHidStatusIoError;
        return outcome;
    }
    std::vector<uint8_t> report;
    if (report_id == kReportMode) {
        report.assign(kModeReportLength, 0);
        report[0] = kReportMode;
        report[1] = static_cast<uint8_t>(mode_ | (config_.extended_feature ? 0x04 : 0));
        if (config_.extended_feature) {
            // A touch screen on USB in UI mode gives 0x80 | 0x20 = 0xA0; a touch pad on I2C in its
            // bootloader gives 0x40.
            report[2] = static_cast<uint8_t>((config_.touch_pad ? 0 : 0x80) |
                                             (config_.bus == HidBus::kI2c ? 0x40 : 0) |
                                             (config_.bootloader ? 0 : 0x20));
        }
    } else if (report_id == kReportBridgeConfig && config_.kind == HidKind::kBridgeLite) {
        report = ConfigRow();
    } else {
        outcome.status = kHidStatusIoError;  // a feature report the device does not declare
        return outcome;
    }
    report.resize(config_.feature_length, 0);
    // Done before the cut to the host's length, since a length of 0 would leave no byte to
    // overwrite.
    if (auto fault = faults_.Take(HidFaultKind::kWrongId)) report[0] = static_cast<uint8_t>(fault->arg);
    if (report.size() > length) report.resize(length);
    outcome.reply = std::move(report);
    return outcome;
}

// Reads up to row[4], so the row must have kConfigRowLength bytes; SetFeature pads it. An unknown
// pair returns false and leaves the last accepted row as the one ConfigRow describes.
bool HidDevice::ApplyConfigRow(const std::vector<uint8_t>& row) {
    const uint8_t group = row[1], command = row[2];
    if (group == kGroupPower && command == kCommandPower) {
        bool on = row[4] == 1;
        // A module that is already on is not powered on again. Any value other than 1 switches it
        // off.
        if (on && !module_->powered()) module_->PowerOn();
        if (!on) module_->PowerOff();
    } else if (group == kGroupAttention && command == kCommandAttention) {
        attention_enabled_ = row[3] == 1;
    } else if (group == kGroupMcuReset && command == kCommandMcuReset) {
        // The request is counted even when the module has no power and so is not reset.
        ++mcu_resets_;
        if (module_->powered()) module_->Reset();
    } else if (group == kGroupExternalReset && command == kCommandExternalReset) {
        ++external_resets_;
        reset_level_ = row[3];
        reset_duration_ = row[4];
        if (module_->powered()) module_->Reset();
    } else {
        return false;
    }
    last_group_ = group;
    last_command_ = command;
    return true;
}

HidOutcome HidDevice::SetFeature(const std::vector<uint8_t>& report) {
    HidOutcome outcome;
    if (report.empty() || report.size() > config_.feature_length) {
        outcome.status = kHidStatusInvalid;
        return outcome;
    }
    if (faults_.Take(HidFaultKind::kIoError)) {
        outcome.status = kHidStatusIoError;
        return outcome;
    }
    std::vector<uint8_t> full = report;
    // Missing bytes become zero, so the mode byte and the row's values can be read below whatever
    // the host sent.
    full.resize(std::max<size_t>(full.size(), kConfigRowLength), 0);
    if (full[0] == kReportMode) {
        if (refuse_mode_set_) {
            // The refusal applies once; the next mode set goes through.
            refuse_mode_set_ = false;
            outcome.status = kHidStatusIoError;
            return outcome;
        }
        // Two bits are kept, so 0x07 sets mode 3; bit 0x04 is the extended flag that GetFeature
        // adds.
        mode_ = full[1] & 0x03;
    } else if (full[0] == kReportBridgeConfig && config_.kind == HidKind::kBridgeLite) {
        if (!ApplyConfigRow(full)) outcome.status = kHidStatusIoError;
    } else {
        outcome.status = kHidStatusIoError;
    }
    // Switching attention reports off while the module asserts sends a released report here, and
    // switching them on again sends an asserted one. Resets made by a configuration row also
    // report by level, since ReportResetAttention is called from WriteOutput alone.
    if (auto attention = AttentionChange()) outcome.inputs.push_back(*attention);
    return outcome;
}

std::string HidDevice::Describe() const {
    std::string text = "mode=" + std::to_string(mode_);
    text += std::string(" powered=") + (module_->powered() ? "yes" : "no");
    // This is the level as the host would be told it, so it reads deasserted on a bridge-lite
    // device with reports off, even if the module asserts.
    text += std::string(" attention=") + (AttentionLevel() ? "asserted" : "deasserted");
    text += std::string(" attention_reports=") + (attention_enabled_ ? "on" : "off");
    text += " mcu_resets=" + std::to_string(mcu_resets_);
    text += " external_resets=" + std::to_string(external_resets_);
    text += " reset_level=" + std::to_string(reset_level_);
    text += " reset_duration=" + std::to_string(reset_duration_);
    text += " pending_write=" + std::to_string(pending_ ? pending_->left : 0);
    text += std::string(" refuse_mode_set=") + (refuse_mode_set_ ? "yes" : "no");
    text += " silence_ms=" + std::to_string(SilenceLeftMs());
    text += " slow_ms=" + std::to_string(slow_ms_);
    text += " copies_sent=" + std::to_string(copies_sent_);
    return text;
}

}  // namespace vbench
