/*
 * Simulates a module's 64 KiB register space. The constructor builds a power-on image from the
 * config; PowerOn and Reset copy it to the live image, which bus reads and writes then work on.
 * The flash, identity, analog and packet objects get their turn around each transfer, storing,
 * hiding or replacing bytes. The selected page and the read position are shared by all transfers,
 * so a write decides where the next BusRead starts. Pending interrupts are plain bits in the live
 * image: RaiseInterrupts sets them, reading them clears them, and AttentionAsserted compares them
 * with the enable registers.
 */
#include "module/rmi4.h"

#include <algorithm>

#include "module/descriptor_pdt.h"
#include "module/pdt.h"
#include "module/writers.h"

namespace vbench {
namespace {

constexpr size_t kRegisterSpace = 0x10000;
constexpr uint8_t kF01 = 0x01;
constexpr uint8_t kF01ResetBit = 0x01;
// F01 query offsets of the product information.
constexpr uint16_t kQueryManufacturer = 0;
constexpr uint16_t kQueryProperties = 1;
constexpr uint16_t kQueryFamily = 2;
constexpr uint16_t kQueryFirmwareRevision = 3;
constexpr uint16_t kQueryProductId = 11;
constexpr size_t kProductIdLength = 10;
constexpr uint16_t kQueryBuildId = 18;
constexpr uint8_t kF34 = 0x34;
constexpr uint8_t kF54 = 0x54;

// Holds on each page: 0x00FF and 0x12FF both reach the one page_ value.
bool IsPageSelect(uint16_t address) {
    return (address & 0xFF) == kPageSelectRegister;
}

}  // namespace

// The order of the steps is the order of precedence, as later ones write over earlier ones:
// function table, F01 queries, flash, identity, descriptor table, and last the config's register
// patches. Restore then makes the live copy and leaves the module unpowered.
Rmi4Module::Rmi4Module(ModuleConfig config) : config_(std::move(config)) {
    if (config_.functions.empty()) config_.functions = DefaultFunctions();
    for (const auto& [address, registers] : config_.bus_devices) bus_devices_.emplace_back(address, registers);
    power_on_image_.assign(kRegisterSpace, 0);
    WritePdt(config_.functions, &power_on_image_);
    // Rounded up to whole registers: 9 sources take 2, none take 0.
    interrupt_bytes_ = (TotalInterrupts(config_.functions) + 7) / 8;
    if (const PdtFunction* f01 = FindFunction(config_.functions, kF01)) {
        auto put = [this](uint16_t address, uint8_t value) { power_on_image_[address] = value; };
        uint16_t query = RegisterAddress(f01->page, f01->query);
        put(static_cast<uint16_t>(query + kQueryManufacturer), config_.manufacturer_id);
        put(static_cast<uint16_t>(query + kQueryProperties), config_.product_properties);
        put(static_cast<uint16_t>(query + kQueryFamily), config_.customer_family);
        put(static_cast<uint16_t>(query + kQueryFirmwareRevision), config_.firmware_revision);
        for (size_t i = 0; i < kProductIdLength; ++i) {
            // A shorter id is filled up with zeros and a longer one is cut after ten characters.
            uint8_t c = i < config_.product_id.size() ? static_cast<uint8_t>(config_.product_id[i]) : 0;
            put(static_cast<uint16_t>(query + kQueryProductId + i), c);
        }
        // The build id shares its three registers with the end of the product id.
        if (config_.build_id != 0) {
            // Must follow the product id loop to win. The low byte goes first: 0x123456 is stored
            // as 0x56, 0x34, 0x12.
            for (uint16_t i = 0; i < 3; ++i) {
                put(static_cast<uint16_t>(query + kQueryBuildId + i),
                    static_cast<uint8_t>(config_.build_id >> (8 * i)));
            }
        }
        f01_command_ = RegisterAddress(f01->page, f01->command);
        auto span = InterruptBits(config_.functions, kF01);
        if (span && span->count > 0) f01_irq_bit_ = static_cast<uint8_t>(span->first_bit);
        // Every interrupt source enabled at power-on.
        uint32_t total = TotalInterrupts(config_.functions);
        for (uint32_t bit = 0; bit < total; ++bit) {
            // Source 10 sets bit 2 of the second enable register.
            power_on_image_[static_cast<uint16_t>(InterruptEnableAddress() + bit / 8)] |=
                static_cast<uint8_t>(1u << (bit % 8));
        }
    }
    const PdtFunction* f01 = FindFunction(config_.functions, kF01);
    // The flash function needs F01's entry too; without both, flash_ stays null, which later code
    // checks for.
    if (const PdtFunction* f34 = FindFunction(config_.functions, kF34); f34 && f01) {
        std::optional<uint8_t> bit;
        auto span = InterruptBits(config_.functions, kF34);
        if (span && span->count > 0) bit = static_cast<uint8_t>(span->first_bit);
        flash_ = std::make_unique<FlashFunction>(config_.flash, *f34, *f01, bit);
        flash_->LayOut(&power_on_image_);
    }
    if (const PdtFunction* f54 = FindFunction(config_.functions, kF54)) {
        f54_ = std::make_unique<AnalogFunction>(config_.sensor, *f54);
    }
    identity_ = std::make_unique<ModuleIdentity>(config_.identity, config_.functions, config_.product_properties);
    identity_->LayOut(&power_on_image_);
    descriptor_blocks_ = WriteDescriptorPdt(config_.descriptor_functions, &power_on_image_);
    for (const auto& patch : config_.registers) {
        for (size_t i = 0; i < patch.bytes.size(); ++i) {
            power_on_image_[static_cast<uint16_t>(patch.address + i)] = patch.bytes[i];
        }
    }
    Restore();
}

// Requires F01, as the lookup result is used unchecked. Callers test f01_command_ first, which is
// set only when F01 was found.
uint16_t Rmi4Module::InterruptStatusAddress() const {
    const PdtFunction* f01 = FindFunction(config_.functions, kF01);
    return static_cast<uint16_t>(RegisterAddress(f01->page, f01->data) + 1);
}

uint16_t Rmi4Module::InterruptEnableAddress() const {
    const PdtFunction* f01 = FindFunction(config_.functions, kF01);
    return static_cast<uint16_t>(RegisterAddress(f01->page, f01->control) + 1);
}

// One comparison covers both ends: an address below block.first gives a difference that becomes a
// huge unsigned number. Once the bootloader's table is shown the blocks have been cleared, so none
// count.
bool Rmi4Module::InDescriptorBlock(uint16_t address) const {
    if (bootloader_table_shown_) return false;
    for (const DescriptorBlock& block : descriptor_blocks_) {
        if (static_cast<uint32_t>(address - block.first) < block.length) return true;
    }
    return false;
}

// Casting the difference to 16 bits also rejects addresses below the first status register, which
// turn into large distances.
bool Rmi4Module::IsInterruptStatus(uint16_t address) const {
    if (!f01_command_ || interrupt_bytes_ == 0) return false;
    uint16_t first = InterruptStatusAddress();
    return static_cast<uint16_t>(address - first) < interrupt_bytes_;
}

// Changes only the live image, and at most once per load; the power-on image keeps the firmware's
// table for the next reset. Safe to call repeatedly, as the first line returns when there is
// nothing to switch.
void Rmi4Module::ShowBootloaderTable() {
    if (bootloader_table_shown_ || !flash_ || !flash_->in_bootloader() || !config_.flash.bootloader_own_pdt) return;
    bootloader_table_shown_ = true;
    // Every entry of the firmware's table goes, then the bootloader's are written where they were.
    ErasePdt(config_.functions, &image_);
    for (const DescriptorBlock& block : descriptor_blocks_) {
        for (uint32_t i = 0; i < block.length; ++i) {
            const uint16_t at = static_cast<uint16_t>(block.first + i);
            // With the flag set above, reads of these offsets answer page_, so the image behind
            // them is left alone.
            if (!IsPageSelect(at)) image_[at] = 0;
        }
    }
    std::vector<PdtFunction> own;
    for (const PdtFunction& function : config_.functions) {
        if (function.number == kF01 || function.number == kF34) own.push_back(function);
    }
    WritePdt(own, &image_);
}

// Shared by PowerOn and Reset. The image is copied first because later steps edit it. The flash
// handles the reset before ShowBootloaderTable and identity_->Run, since both depend on whether it
// is in the bootloader. The reset interrupt comes last, so nothing here overwrites it. Counters
// and forced attention are kept.
void Rmi4Module::LoadPowerOnImage() {
    image_ = power_on_image_;
    bootloader_table_shown_ = false;
    page_ = 0;
    position_ = 0;
    smbus_.Clear();
    identity_->Lock();
    packets_.Restore();
    if (f54_) f54_->Reset();
    if (flash_) flash_->AfterReset(&image_);
    ShowBootloaderTable();
    // What the module reports may follow the firmware it now runs.
    const bool runs_firmware = flash_ && !flash_->in_bootloader();
    // Firmware contents are passed only when a flash function exists and is out of the bootloader;
    // otherwise the identity gets null.
    identity_->Run(runs_firmware ? flash_->Contents("firmware") : nullptr, &image_);
    if (config_.reset_interrupt && f01_irq_bit_) RaiseInterrupts(1u << *f01_irq_bit_);
}

// Goes further than a reset: power is off afterwards, forced attention is dropped, the flash is
// restored, the config's failing address applies again and the counters start from zero.
void Rmi4Module::Restore() {
    image_ = power_on_image_;
    bootloader_table_shown_ = false;
    powered_ = false;
    forced_attention_ = false;
    page_ = 0;
    position_ = 0;
    smbus_.Clear();
    identity_->Lock();
    identity_->Run(nullptr, &image_);
    packets_.Restore();
    if (f54_) f54_->Reset();
    if (flash_) flash_->Restore();
    read_watch_.SetFailingAddress(config_.failing_read);
    ResetCounters();
}

void Rmi4Module::ResetCounters() {
    page_selects_ = 0;
    resets_ = 0;
    ResetBusCounts();
    ResetBusBytes();
    read_watch_.Reset();
    read_watch_.ResetTransfers();
    ResetWriters();
}

void Rmi4Module::PowerOn() {
    powered_ = true;
    LoadPowerOnImage();
}

// The live image keeps its contents until the next PowerOn replaces it.
void Rmi4Module::PowerOff() {
    powered_ = false;
    smbus_.Clear();
}

// Ps2Front compares this count before and after a write to notice a reset.
void Rmi4Module::Reset() {
    ++resets_;
    LoadPowerOnImage();
}

// With duplicate addresses the first device wins. The pointer refers to an element of
// bus_devices_, and null means no match or no address given.
PlainI2cDevice* Rmi4Module::BusDevice(std::optional<uint16_t> bus_address) {
    if (!bus_address) return nullptr;
    for (PlainI2cDevice& device : bus_devices_) {
        if (device.bus_address() == *bus_address) return &device;
    }
    return nullptr;
}

// An address missing on either side counts as a match; a powered module refuses only when both are
// known and differ.
bool Rmi4Module::Acknowledges(std::optional<uint16_t> bus_address) const {
    if (!powered_) return false;
    return !bus_address || !config_.bus_address || *bus_address == *config_.bus_address;
}

// The caller must supply at least address_bytes bytes: they are read unchecked, and the payload
// length is an unsigned subtraction.
void Rmi4Module::BusWrite(const std::vector<uint8_t>& bytes, bool spi) {
    size_t address_bytes = config_.address_bytes;
    uint16_t address;
    if (address_bytes == 1) {
        address = RegisterAddress(page_, bytes[0]);
    } else {
        // High byte first: 0x12 0x34 gives 0x1234, which over SPI with page_ at 0x80 becomes
        // 0x9234.
        address = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        // Bit 15 is SPI's direction bit: the page's bit 7 comes from the page-select register.
        if (spi) address = static_cast<uint16_t>((address & 0x7FFF) | ((page_ & 0x80) << 8));
        address = HostAddress(address);
    }
    // A transfer with only an address just moves the read position, so it is not counted as a
    // write, though its bytes are.
    if (bytes.size() > address_bytes) ++bus_writes_;
    bus_bytes_written_ += bytes.size();
    WriteRegisters(address, bytes.data() + address_bytes, bytes.size() - address_bytes);
}

// With the option on and page 2 selected, 0x0034 becomes 0x0234 while 0x0134 stays. 0x00FF still
// reaches the page select, as that offset works on each page.
uint16_t Rmi4Module::HostAddress(uint16_t address) const {
    if (config_.address_bytes != 1 && config_.short_addresses_on_selected_page.value_or(false) && (address >> 8) == 0) {
        return RegisterAddress(page_, static_cast<uint8_t>(address & 0xFF));
    }
    return address;
}

void Rmi4Module::WriteRegisters(uint16_t address, const uint8_t* data, size_t count) {
    const uint16_t start = address;
    if (count > 0) {
        read_watch_.CountWrite(start);
        const std::string& writer = CurrentWriter();
        // Consecutive writes by one writer make a single entry; when the list is full the oldest
        // run is dropped.
        if (writers_.empty() || writers_.back() != writer) {
            if (writers_.size() == kMaxWriterRuns) writers_.erase(writers_.begin());
            writers_.push_back(writer);
        }
    }
    // A packet write takes the whole transfer: no byte of it reaches the image, the page select or
    // the functions below.
    if (packets_.TakeWrite(address, data, count)) {
        position_ = static_cast<uint16_t>(address + count);
        return;
    }
    bool reset = false;
    for (size_t i = 0; i < count; ++i, ++address) {
        uint8_t value = data[i];
        if (IsPageSelect(address)) {
            page_ = value;
            ++page_selects_;
        } else if (f01_command_ && address == *f01_command_) {
            // The reset bit clears itself; the reset happens once the write is done.
            reset = reset || (value & kF01ResetBit) != 0;
            // The other bits are stored, so reading the command register back shows the value
            // without the reset bit.
            image_[address] = static_cast<uint8_t>(value & ~kF01ResetBit);
        } else if (identity_->TakeWrite(address, value)) {
            // F01's data base is read-only; its writes carry the private-page key.
        } else if (!IsInterruptStatus(address)) {
            // Writes to the interrupt status are dropped, so a host cannot clear or fake pending
            // bits this way.
            image_[address] = value;
        }
    }
    position_ = address;
    // The functions react once all bytes are stored, and get start because address has moved past
    // the end.
    if (f54_) f54_->AfterWrite(start, count, &image_);
    if (flash_) {
        if (uint32_t bits = flash_->AfterWrite(start, data, count, &image_)) RaiseInterrupts(bits);
        ShowBootloaderTable();
        // Losing power overrides a reset asked for in the same write: the return skips it. A
        // restart here goes through PowerOn and does not add to resets_.
        if (flash_->TakePowerLoss()) {
            PowerOff();
            if (restart_after_power_loss_) PowerOn();
            return;
        }
    }
    // Kept to the end so that nothing from this write changes the freshly loaded image.
    if (reset) Reset();
}

std::vector<uint8_t> Rmi4Module::BusRead(size_t count) {
    ++bus_reads_;
    bus_bytes_read_ += count;
    return ReadRegisters(position_, count);
}

std::vector<uint8_t> Rmi4Module::ReadRegisters(uint16_t address, size_t count) {
    return ReadRegistersFrom(address, 0, count);
}

// Builds the answer from address onwards, skip bytes included, and returns only the last count
// bytes. The overrides and packets work on an answer seen from its start, so a caller fetching it
// in pieces passes the same address with a growing skip.
std::vector<uint8_t> Rmi4Module::ReadRegistersFrom(uint16_t address, size_t skip, size_t count) {
    const uint16_t start = address;
    if (f54_ && skip == 0) f54_->BeforeRead(&image_);
    const std::vector<uint8_t>* packet = packets_.Find(start);
    // A packet is one register, however many bytes it answers.
    if (skip == 0) {
        if (count > 0) read_watch_.CountReadStart(address);
        read_watch_.Count(address, packet ? std::min<size_t>(count, 1) : count);
    } else if (!packet) {
        // A continued read counts only the registers it adds, and no new read start.
        read_watch_.Count(static_cast<uint16_t>(address + skip), count);
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(skip + count);
    bool read_status = false;
    for (size_t i = 0; i < skip + count; ++i, ++address) {
        // Within a descriptor block this offset holds table data, so it comes from the image
        // instead of page_.
        if (IsPageSelect(address) && !InDescriptorBlock(address)) {
            bytes.push_back(page_);
        } else if (identity_->Hidden(address)) {
            bytes.push_back(0);
        } else {
            bytes.push_back(image_[address]);
            // Skipped bytes were not asked for in this call, so they must not acknowledge
            // interrupts.
            read_status = read_status || (i >= skip && IsInterruptStatus(address));
        }
    }
    position_ = address;
    // Later overrides win over earlier ones, and a packet replaces the whole answer: a 2-byte
    // packet read for 4 gives its bytes and two zeros.
    if (flash_) flash_->OverrideRead(start, &bytes);
    identity_->OverrideRead(start, &bytes);
    if (f54_) f54_->OverrideRead(start, &bytes);
    if (packet) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < packet->size() ? (*packet)[i] : 0;
    }
    // Reading the interrupt status acknowledges every pending interrupt.
    if (read_status) {
        // Reading one status register clears them all. The answer was copied before, so it still
        // shows the old bits.
        for (uint32_t i = 0; i < interrupt_bytes_; ++i)
            image_[static_cast<uint16_t>(InterruptStatusAddress() + i)] = 0;
    }
    if (skip > 0) bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(skip));
    return bytes;
}

// Forced attention ignores the enable registers but not missing power. Otherwise a status bit
// needs its enable bit: status 0x04 with enable 0x03 asserts nothing.
bool Rmi4Module::AttentionAsserted() const {
    if (!powered_) return false;
    if (forced_attention_) return true;
    if (!f01_command_) return false;
    for (uint32_t i = 0; i < interrupt_bytes_; ++i) {
        uint8_t status = image_[static_cast<uint16_t>(InterruptStatusAddress() + i)];
        uint8_t enable = image_[static_cast<uint16_t>(InterruptEnableAddress() + i)];
        if (status & enable) return true;
    }
    return false;
}

// Stays set across resets, until ClearAttention or Restore.
void Rmi4Module::ForceAttention() {
    forced_attention_ = true;
}

void Rmi4Module::ClearAttention() {
    forced_attention_ = false;
    if (!f01_command_) return;
    for (uint32_t i = 0; i < interrupt_bytes_; ++i)
        image_[static_cast<uint16_t>(InterruptStatusAddress() + i)] = 0;
}

// Adds to the bits already pending. 0x0104 sets bit 2 of the first status register and bit 0 of
// the second; bits beyond the existing registers are dropped. The limit of 4 keeps the shift
// within 32 bits.
void Rmi4Module::RaiseInterrupts(uint32_t bits) {
    if (!f01_command_) return;
    for (uint32_t i = 0; i < interrupt_bytes_ && i < 4; ++i) {
        image_[static_cast<uint16_t>(InterruptStatusAddress() + i)] |= static_cast<uint8_t>(bits >> (8 * i));
    }
}

// Looks without side effects: it counts nothing, acknowledges no interrupt, leaves the position
// alone and skips the overrides that bus reads get. Bytes past a packet's end are zero.
std::vector<uint8_t> Rmi4Module::Peek(uint16_t address, size_t count) const {
    if (const std::vector<uint8_t>* packet = packets_.Find(address)) {
        std::vector<uint8_t> bytes(count, 0);
        std::copy_n(packet->begin(), std::min(count, packet->size()), bytes.begin());
        return bytes;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        uint16_t at = static_cast<uint16_t>(address + i);
        bytes.push_back(IsPageSelect(at) ? page_ : image_[at]);
    }
    return bytes;
}

// Stores bytes directly, bypassing the write handling: it can set interrupt status bits, and
// writing the reset bit resets nothing.
void Rmi4Module::Poke(uint16_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint16_t at = static_cast<uint16_t>(address + i);
        if (IsPageSelect(at)) {
            page_ = bytes[i];
        } else {
            image_[at] = bytes[i];
        }
    }
}

}  // namespace vbench
