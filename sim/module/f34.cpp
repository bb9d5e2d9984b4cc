/*
 * Simulates a flash controller whose registers live in a shared byte image while the flash
 * contents and run mode live in the object. The caller stores a bus write in the image and then
 * calls AfterWrite, which latches the block number and block data or passes a command to Execute.
 * Execute changes the flash areas, rewrites the status and query registers and answers the
 * interrupt bits to raise. Reads that start at a multi-byte register are corrected by
 * OverrideRead, because registers overlap in the image. After a reset, AfterReset picks the run
 * mode from the validity flags that erases and writes maintain. When v7_ exists, layout, reads,
 * writes and resets go to it instead.
 */
#include "module/f34.h"

#include <algorithm>

#include "module/pdt.h"

namespace vbench {
namespace {

// Flash command codes.
constexpr uint8_t kFirmwareCrc = 1, kFirmwareWrite = 2, kEraseAll = 3, kLockdown = 4, kConfigRead = 5,
                  kConfigWrite = 6, kConfigErase = 7, kSensorId = 8, kEraseBootloaderConfig = 9,
                  kEraseDisplayConfig = 10, kEraseGuestCode = 11, kFlashGuestCode = 12, kFlashEnable = 15;
// Status codes.
constexpr uint8_t kSuccess = 0, kNotEnabled = 2, kInvalidBlock = 3, kKeyIncorrect = 5;
// Device status: bit 6 bootloader, low four bits the failing check.
constexpr uint8_t kDeviceBootloader = 0x40, kConfigCrcFailed = 4, kFirmwareCrcFailed = 5;
// Flash-properties bits.
constexpr uint8_t kUnlockedBit = 0x02, kPermanentBit = 0x08, kBootloaderConfigBit = 0x10, kDisplayBit = 0x20,
                  kQuery4Bit = 0x80, kConfigIdBit = 0x04, kThqaBit = 0x40;
// Status register bit 7: flash programming is enabled (the bootloader runs).
constexpr uint8_t kProgrammingEnabled = 0x80;
// The block data holds at least the sensor-ID command's six bytes.
constexpr size_t kBlockDataMinimum = 6;

}  // namespace

FlashFunction::FlashFunction(FlashConfig config, const PdtFunction& f34, const PdtFunction& f01,
                             std::optional<uint8_t> interrupt_bit)
    : config_(config),
      query_(RegisterAddress(f34.page, f34.query)),
      data_(RegisterAddress(f34.page, f34.data)),
      control_(RegisterAddress(f34.page, f34.control)),
      device_status_(RegisterAddress(f01.page, f01.data)),
      interrupt_bit_(interrupt_bit) {
    // Uses config_, since the parameter has been moved from. The map must exist before Restore,
    // which resets it too.
    if (f34.version >= 2) v7_ = std::make_unique<FlashV7Map>(config_, f34, f01, interrupt_bit);
    Restore();
}

// Touches only the object, not the image: the registers show the restored state once LayOut or
// AfterReset has run. AfterReset also settles bootloader_, which is simply cleared here.
void FlashFunction::Restore() {
    if (v7_) v7_->Restore();
    const size_t bs = config_.block_size;
    firmware_.assign(bs * config_.firmware_blocks, 0x5A);
    config_area_.assign(bs * config_.config_blocks, 0xC0);
    permanent_.assign(bs * config_.permanent_config_blocks, 0xFF);
    bootloader_config_ = InitialBootloaderConfig(config_);
    config_commands_ = ConfigCommandState{};
    display_.assign(bs * config_.display_config_blocks, 0xFF);
    guest_.assign(bs * config_.guest_code_blocks, 0xFF);
    firmware_valid_ = config_.firmware_valid;
    config_valid_ = true;
    // Until an erase, every block counts as written.
    firmware_written_.assign(config_.firmware_blocks, true);
    config_written_.assign(config_.config_blocks, true);
    unlocked_ = config_.unlocked;
    bootloader_ = false;
    block_number_ = 0;
    // The minimum also keeps KeyMatches in bounds, which reads two bytes whatever the block size.
    block_data_.assign(std::max<size_t>(bs, kBlockDataMinimum), 0);
    power_loss_countdown_ = config_.power_loss_after_blocks;
    power_lost_ = false;
}

// True for an empty list as well, so an area of no blocks counts as complete.
bool FlashFunction::AllWritten(const std::vector<bool>& written) {
    return std::all_of(written.begin(), written.end(), [](bool w) { return w; });
}

bool FlashFunction::TakePowerLoss() {
    const bool lost = power_lost_;
    power_lost_ = false;
    return lost;
}

// The pointer leads to the live member, so later commands change what the caller sees through it.
const std::vector<uint8_t>* FlashFunction::Contents(const std::string& area) const {
    if (area == "firmware") return &firmware_;
    if (area == "config") return &config_area_;
    if (area == "permanent") return &permanent_;
    if (area == "bootloader-config") return &bootloader_config_;
    if (area == "display") return &display_;
    if (area == "guest") return &guest_;
    if (area == "lockdown") return &config_commands_.lockdown;
    return nullptr;
}

uint16_t FlashFunction::block_number_register() const {
    return data_;
}
uint16_t FlashFunction::block_data_register() const {
    return static_cast<uint16_t>(data_ + (version6() ? 1 : 2));
}
// Outside version 6 the command follows the two block number bytes and the whole block, and shares
// its address with the status: with 16-byte blocks both sit at data_ + 18. Version 6 gives each
// register one address, with the command at data_ + 2 and the status at data_ + 3.
uint16_t FlashFunction::command_register() const {
    return static_cast<uint16_t>(data_ + (version6() ? 2 : 2 + config_.block_size));
}
uint16_t FlashFunction::status_register() const {
    return static_cast<uint16_t>(data_ + (version6() ? 3 : 2 + config_.block_size));
}

uint16_t FlashFunction::thqa_register() const {
    return static_cast<uint16_t>(control_ + 4);
}

// All bits but the unlocked one follow from the configuration. That one can change while commands
// run, so Execute lays the registers out again after a command.
uint8_t FlashFunction::Properties() const {
    uint8_t properties = 0;
    if (unlocked_) properties |= kUnlockedBit;
    if (config_.permanent_config_blocks) properties |= kPermanentBit;
    if (config_.bootloader_config_blocks) properties |= kBootloaderConfigBit;
    if (config_.display_config_blocks) properties |= kDisplayBit;
    if (config_.guest_code_blocks) properties |= kQuery4Bit;
    if (!config_.config_id.empty()) properties |= kConfigIdBit;
    if (!config_.thqa.empty()) properties |= kThqaBit;
    return properties;
}

uint16_t FlashFunction::properties_register() const {
    return static_cast<uint16_t>(query_ + (version6() ? 1 : 2));
}

std::vector<uint8_t> FlashFunction::BlockInformation() const {
    // Block size, then the counts of the areas the module has, each little-endian.
    std::vector<uint16_t> words = {config_.block_size, config_.firmware_blocks, config_.config_blocks};
    for (uint16_t count : {config_.permanent_config_blocks, config_.bootloader_config_blocks,
                           config_.display_config_blocks}) {
        // A zero count is left out rather than sent as 0, so later counts move up. With no
        // permanent blocks and 4 display blocks, the fourth word is 4; the properties bits tell
        // which area it belongs to.
        if (count) words.push_back(count);
    }
    std::vector<uint8_t> bytes;
    for (uint16_t word : words) {
        bytes.push_back(static_cast<uint8_t>(word));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
    }
    return bytes;
}

void FlashFunction::LayOut(std::vector<uint8_t>* image) const {
    if (v7_) return v7_->LayOut(image);
    auto put = [image](uint32_t address, uint8_t value) { (*image)[static_cast<uint16_t>(address)] = value; };
    // Multi-byte registers first; the single registers that share their bytes
    // are laid over them (OverrideRead serves the multi-byte ones whole).
    const uint32_t info = properties_register() + 1u;
    std::vector<uint8_t> block_information = BlockInformation();
    for (size_t i = 0; i < block_information.size(); ++i) put(info + i, block_information[i]);
    put(query_, config_.boot_id[0]);
    // In version 6 the properties register has this same address, so the next put replaces this
    // byte. OverrideRead still serves the full boot ID to a read that starts at query_.
    put(query_ + 1u, config_.boot_id[1]);
    put(properties_register(), Properties());
    // These addresses lie inside the range where the block information starts, so they must be
    // written after it.
    if (config_.guest_code_blocks) {
        put(query_ + 4u, 0x01);
        put(query_ + 5u, static_cast<uint8_t>(config_.guest_code_blocks));
        put(query_ + 6u, static_cast<uint8_t>(config_.guest_code_blocks >> 8));
    }
}

// The caller passes the bytes already read from the image, and their count is the read length.
// Only a read that starts exactly at one of these registers is changed; one that starts further in
// keeps the image's bytes.
void FlashFunction::OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const {
    if (v7_) return v7_->OverrideRead(address, bytes);
    std::vector<uint8_t> whole;
    if (address == query_) {
        whole.assign(config_.boot_id, config_.boot_id + 2);
        // Version 6 continues the query with its minor and major digits.
        if (version6()) {
            // Minor 5 gives '5', followed by the major digit '6'.
            whole.push_back(static_cast<uint8_t>('0' + config_.bootloader_minor));
            whole.push_back(config_.boot_id[1]);
        }
    } else if (address == properties_register() + 1u) {
        whole = BlockInformation();
    } else if (address == control_ && !config_.config_id.empty()) {
        whole = config_.config_id;
    } else if (address == thqa_register() && !config_.thqa.empty()) {
        // 256 bytes cannot sit on one page without crossing its page-select
        // register: served only whole, never laid into the image.
        whole = config_.thqa;
    } else if (address == block_data_register()) {
        // Version 6's block data shares its bytes with the command and status.
        whole = block_data_;
    } else {
        return;
    }
    // The shorter length wins: a 2-byte read of 6 bytes of block information gets the first two,
    // and an 8-byte read keeps its last two bytes from the image.
    std::copy_n(whole.begin(), std::min(whole.size(), bytes->size()), bytes->begin());
}

// A firmware failure hides a configuration failure: 0x45 when the firmware is invalid, 0x44 when
// only the configuration is. A bootloader entered by command with both valid shows 0x40, and
// running firmware shows 0.
void FlashFunction::WriteDeviceStatus(std::vector<uint8_t>* image) const {
    uint8_t status = 0;
    if (bootloader_) {
        status = kDeviceBootloader;
        if (!firmware_valid_) {
            status |= kFirmwareCrcFailed;
        } else if (!config_valid_) {
            status |= kConfigCrcFailed;
        }
    }
    (*image)[device_status_] = status;
}

// The flash areas and validity flags survive, while the latched registers and the open lockdown
// state do not. A bootloader entered by command therefore ends here if both areas are valid. The
// mode must be set before the two status writes, which read it.
void FlashFunction::AfterReset(std::vector<uint8_t>* image) {
    if (v7_) return v7_->AfterReset(image);
    bootloader_ = !firmware_valid_ || !config_valid_;
    block_number_ = 0;
    config_commands_.lockdown_open = false;
    std::fill(block_data_.begin(), block_data_.end(), 0);
    LayOut(image);
    WriteDeviceStatus(image);
    WriteStatus(0, kSuccess, image);
}

// With the bootloader running, code 3 and nothing pending, version 6 gets 0x83 in the status
// register and 0 in the command register; the other versions get the single byte 0xB0.
void FlashFunction::WriteStatus(uint8_t command_pending, uint8_t code, std::vector<uint8_t>* image) {
    const uint8_t enabled = bootloader_ ? kProgrammingEnabled : 0;
    if (version6()) {
        (*image)[command_register()] = command_pending;
        (*image)[status_register()] = static_cast<uint8_t>(enabled | (code & 0x3F));
    } else {
        (*image)[status_register()] = static_cast<uint8_t>(enabled | (code & 0x07) << 4 | (command_pending & 0x0F));
    }
}

// The key is the boot ID in the first two bytes of block data, so the host must write it before
// the command. A configuration read replaces the block data, after which the key has to be written
// again.
bool FlashFunction::KeyMatches() const {
    return block_data_[0] == config_.boot_id[0] && block_data_[1] == config_.boot_id[1];
}

// The result points into the object's own flash, so a write through it changes the area.
std::vector<uint8_t>* FlashFunction::Area(uint8_t selector) {
    switch (selector) {
        case 0: return &config_area_;
        case 1: return &permanent_;
        case 2: return &bootloader_config_;
        case 3: return &display_;
        default: return nullptr;
    }
}

// The address where the write starts chooses the register. The order of the tests matters because
// registers overlap differently in the two maps.
uint32_t FlashFunction::AfterWrite(uint16_t address, const uint8_t* data, size_t count,
                                   std::vector<uint8_t>* image) {
    if (v7_) return v7_->AfterWrite(address, data, count, image);
    if (count == 0) return 0;
    if (address == block_number_register()) {
        // A one-byte write clears the high byte, so a host that sends single bytes must send the
        // low one first: 0x05 and then 0x20 gives 0x2005.
        block_number_ = static_cast<uint16_t>(data[0] | (count > 1 ? data[1] << 8 : 0));
        return 0;
    }
    if (address == block_data_register()) {
        // Clearing first means a short write leaves zeros behind it, not the tail of the previous
        // block. A bytewise host must therefore begin with the first byte.
        std::fill(block_data_.begin(), block_data_.end(), 0);
        std::copy_n(data, std::min(count, block_data_.size()), block_data_.begin());
        return 0;
    }
    // A host that writes a byte at a time (PS/2) reaches the inner bytes of the two registers.
    if (address == block_number_register() + 1) {
        // Version 6 does not get here: its block data register has this address and was matched
        // above.
        block_number_ = static_cast<uint16_t>((block_number_ & 0x00FF) | data[0] << 8);
        return 0;
    }
    // Version 6 has a single block data register, the command right after it.
    const size_t inner = static_cast<uint16_t>(address - block_data_register());
    // An address below the register wraps to a large 16-bit value, one below giving 0xFFFF, which
    // the upper limit rejects. Offset 0 was handled above.
    if (!version6() && inner > 0 && inner < config_.block_size) {
        std::copy_n(data, std::min(count, block_data_.size() - inner), block_data_.begin() + static_cast<ptrdiff_t>(inner));
        return 0;
    }
    if (address != command_register()) return 0;
    // Other versions share the register with the status: the command is its low four bits.
    return Execute(version6() ? data[0] : static_cast<uint8_t>(data[0] & 0x0F), image);
}

// Runs a command to completion at once, using the block number and data latched earlier. Except
// for the stuck fault and a power loss, each path reaches the status and layout writes at the end.
uint32_t FlashFunction::Execute(uint8_t command, std::vector<uint8_t>* image) {
    if (config_.fault == FlashFault::kStuck) {
        // The command stays in its register, the flash is unchanged and no interrupt is raised, so
        // a waiting host never sees it finish.
        WriteStatus(command & 0x0F, kSuccess, image);
        if (!version6()) (*image)[status_register()] = command & 0x0F;
        return 0;
    }
    const size_t bs = config_.block_size;
    uint8_t code = kSuccess;
    auto write_block = [&](std::vector<uint8_t>& area, uint16_t block) {
        // The whole block must fit: with 16-byte blocks in a 64-byte area, block 3 ends at 64 and
        // is accepted, while block 4 is refused and nothing is copied.
        if (bs == 0 || static_cast<size_t>(block + 1) * bs > area.size()) return false;
        std::copy_n(block_data_.begin(), bs, area.begin() + static_cast<ptrdiff_t>(block * bs));
        return true;
    };
    // The low 13 bits are the block index and the next two choose a configuration area: 0x6002 is
    // block 2 of selector 3, the display area.
    const uint16_t block = static_cast<uint16_t>(block_number_ & 0x1FFF);
    // A power failure during a block write: nothing of the block reaches the flash.
    if ((command == kFirmwareWrite || command == kConfigWrite || command == kFlashGuestCode) && bootloader_ &&
        power_loss_countdown_ != 0 && --power_loss_countdown_ == 0) {
        // Returns before any register is updated; the caller learns of the loss from
        // TakePowerLoss. A countdown of 3 lets two block writes through and cuts the third.
        power_lost_ = true;
        return 0;
    }
    const uint8_t selector = static_cast<uint8_t>(block_number_ >> 13 & 0x03);
    // A configuration block into the block data register (and the register image).
    auto read_config_block = [&]() {
        std::vector<uint8_t>* area = Area(selector);
        if (!area || bs == 0 || static_cast<size_t>(block + 1) * bs > area->size()) return false;
        std::copy_n(area->begin() + static_cast<ptrdiff_t>(block * bs), bs, block_data_.begin());
        // In version 6 the second and third bytes land on the command and status registers, so
        // WriteStatus must run after this. OverrideRead serves the block itself from block_data_.
        for (size_t i = 0; i < bs; ++i) (*image)[static_cast<uint16_t>(block_data_register() + i)] = block_data_[i];
        ++block_number_;
        return true;
    };
    if (command == kFlashEnable) {
        // Tested before the run mode, since this is the command that leaves the firmware. It
        // erases nothing, and the mode lasts until AfterReset or Restore.
        if (KeyMatches()) {
            bootloader_ = true;
        } else {
            code = kKeyIncorrect;
        }
    } else if (!bootloader_) {
        // The firmware serves configuration reads too, with programming reported not enabled.
        code = command == kConfigRead && !read_config_block() ? kInvalidBlock : kNotEnabled;
    } else {
        switch (command) {
            case kEraseAll:
            case kConfigErase:
            case kEraseBootloaderConfig:
            case kEraseDisplayConfig:
            case kEraseGuestCode: {
                // A wrong key leaves every area as it was.
                if (!KeyMatches()) {
                    code = kKeyIncorrect;
                    break;
                }
                // Erasing all covers the firmware here and the main configuration in the next
                // branch; the other areas keep their contents.
                if (command == kEraseAll) {
                    std::fill(firmware_.begin(), firmware_.end(), 0xFF);
                    // From here until the area is completely rewritten, a reset ends in the
                    // bootloader.
                    firmware_valid_ = false;
                    firmware_written_.assign(config_.firmware_blocks, false);
                }
                if (command == kEraseAll || command == kConfigErase) {
                    std::fill(config_area_.begin(), config_area_.end(), 0xFF);
                    config_valid_ = false;
                    config_written_.assign(config_.config_blocks, false);
                }
                // An erased bootloader configuration reads 0: a zero header marks its free space.
                if (command == kEraseBootloaderConfig)
                    std::fill(bootloader_config_.begin(), bootloader_config_.end(), 0x00);
                if (command == kEraseDisplayConfig) std::fill(display_.begin(), display_.end(), 0xFF);
                if (command == kEraseGuestCode) std::fill(guest_.begin(), guest_.end(), 0xFF);
                break;
            }
            case kFirmwareWrite:
                if (!write_block(firmware_, block)) {
                    code = kInvalidBlock;
                    break;
                }
                // Valid once every block since the erase has been written.
                if (block < firmware_written_.size()) firmware_written_[block] = true;
                // Judged only when the area's last block is written. With four blocks, writing 0,
                // 1 and 3 leaves the firmware invalid, and adding 2 changes that only once block 3
                // is written again.
                if (static_cast<size_t>(block + 1) * bs == firmware_.size())
                    firmware_valid_ = AllWritten(firmware_written_);
                // Advancing on success lets the host send consecutive blocks without setting the
                // number again; a refused block leaves it in place.
                ++block_number_;
                break;
            case kConfigWrite: {
                std::vector<uint8_t>* area = Area(selector);
                if (!area || !write_block(*area, block)) {
                    code = kInvalidBlock;
                    break;
                }
                // Only the main configuration decides validity, so writes to the other selectors
                // are not tracked.
                if (selector == 0 && block < config_written_.size()) config_written_[block] = true;
                if (selector == 0 && static_cast<size_t>(block + 1) * bs == area->size())
                    config_valid_ = AllWritten(config_written_);
                ++block_number_;
                break;
            }
            case kFlashGuestCode:
                if (!write_block(guest_, block)) {
                    code = kInvalidBlock;
                    break;
                }
                ++block_number_;
                break;
            case kConfigRead:
                if (!read_config_block()) code = kInvalidBlock;
                break;
            case kLockdown:
                // The helper can change both the unlocked flag and the lockdown state, which is
                // why it gets pointers to them.
                code = WriteLockdownBlock(block, bs, block_data_, &unlocked_, &config_commands_);
                if (code == kSuccess) ++block_number_;
                break;
            case kFirmwareCrc:
                code = CheckFirmwareBlock(firmware_, block, bs, &block_data_, &config_commands_);
                break;
            case kSensorId:
                AnswerSensorId(config_, &block_data_);
                break;
            default:
                code = kNotEnabled;  // "bad command" in the bootloader
                break;
        }
    }
    // Replaces the reported code after the command has already taken effect. Flash enable is
    // exempt, so a host can still enter the bootloader under this fault.
    if (config_.fault == FlashFault::kStatus && command != kFlashEnable) code = config_.fault_status;
    // Must follow the command, because the enabled bit comes from bootloader_, which flash enable
    // may just have set.
    WriteStatus(0, code, image);
    LayOut(image);  // the unlocked bit may have moved
    (*image)[static_cast<uint16_t>(block_number_register())] = static_cast<uint8_t>(block_number_);
    WriteDeviceStatus(image);
    // The command is complete either way; without an interrupt the host has to poll the status.
    // Interrupt bit 2 answers 0x04.
    if (config_.fault == FlashFault::kNoAttention || !interrupt_bit_) return 0;
    return 1u << *interrupt_bit_;
}

}  // namespace vbench
