#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/config.h"
#include "module/f34.h"
#include "module/f54.h"
#include "module/identity.h"
#include "module/packets.h"
#include "module/plain_device.h"
#include "module/descriptor_pdt.h"
#include "module/read_watch.h"
#include "module/smbus_front.h"

namespace vbench {

// One RMI4 touch module: a 16-bit register space with page select at 0xFF of every page, a Page
// Description Table, F01 device control (reset through its command register, interrupt status that
// clears when read, interrupt enable) and an attention line. Not thread-safe: the bridge that owns it
// serialises every call.
class Rmi4Module {
  public:
    // `config` must have passed CheckFunctions.
    explicit Rmi4Module(ModuleConfig config);

    const ModuleConfig& config() const { return config_; }
    uint16_t target() const { return config_.target; }

    // Supply switched by the bridge. Power-up starts from the power-on image, as a reset does.
    void PowerOn();
    void PowerOff();
    bool powered() const { return powered_; }

    // Whether the module acknowledges a transfer at this bus address (nullopt: the bridge selected
    // none, so the module is addressed). An unpowered module acknowledges nothing.
    bool Acknowledges(std::optional<uint16_t> bus_address) const;
    // The plain I2C device at this bus address on the module's bus, if any.
    PlainI2cDevice* BusDevice(std::optional<uint16_t> bus_address);

    // A bus write: the register address (config().address_bytes bytes, high byte first) and then the
    // data, which goes to consecutive registers. `spi` drops the direction bit 15 of the address.
    // The caller checks that `bytes` holds at least the address.
    void BusWrite(const std::vector<uint8_t>& bytes, bool spi);
    // A bus read of `count` bytes from the current register position.
    std::vector<uint8_t> BusRead(size_t count);
    // The same as register accesses at a full 16-bit address (page select, F01 reset and
    // clear-on-read apply); the register position moves past them.
    void WriteRegisters(uint16_t address, const uint8_t* data, size_t count);
    std::vector<uint8_t> ReadRegisters(uint16_t address, size_t count);
    // Bytes skip..skip+count of one read from address, where a link hands a read over in pieces:
    // registers served whole keep their meaning, and only the new bytes count as read.
    std::vector<uint8_t> ReadRegistersFrom(uint16_t address, size_t skip, size_t count);

    // The module's SMBus command codes; forgotten at every power change and reset.
    SmbusFront& smbus() { return smbus_; }

    // Back to the power-on image with page 0 (F01 reset command, reset pin).
    void Reset();

    bool AttentionAsserted() const;
    // Holds the line asserted whatever the interrupt status says, until ClearAttention.
    void ForceAttention();
    // Drops a forced assertion and clears the interrupt status: the line goes inactive.
    void ClearAttention();
    // ORs bits (bit 0 = interrupt source 0) into F01's interrupt status.
    void RaiseInterrupts(uint32_t bits);

    // Direct access for tests: no page select, no clear-on-read, no reset; a packet register
    // answers its packet.
    std::vector<uint8_t> Peek(uint16_t address, size_t count) const;
    void Poke(uint16_t address, const std::vector<uint8_t>& bytes);

    uint8_t page() const { return page_; }
    uint64_t page_selects() const { return page_selects_; }
    uint64_t resets() const { return resets_; }
    // Bus transactions: reads, and writes that carry data past the register address.
    uint64_t bus_reads() const { return bus_reads_; }
    uint64_t bus_writes() const { return bus_writes_; }
    void ResetBusCounts() { bus_reads_ = bus_writes_ = 0; }
    // Bytes moved by bus transfers (register address bytes included), since start or the last reset.
    uint64_t bus_bytes_read() const { return bus_bytes_read_; }
    uint64_t bus_bytes_written() const { return bus_bytes_written_; }
    void ResetBusBytes() { bus_bytes_read_ = bus_bytes_written_ = 0; }
    // A module whose power comes back at once after a power failure (its supply is not the host's to switch).
    void set_restart_after_power_loss(bool on) { restart_after_power_loss_ = on; }
    void ResetCounters();
    // Whose writes the module took (module/writers.h), one entry per change of
    // writer, oldest first; the last kMaxWriterRuns changes are kept.
    static constexpr size_t kMaxWriterRuns = 256;
    const std::vector<std::string>& writers() const { return writers_; }
    void ResetWriters() { writers_.clear(); }

    // Per-register read counts and the scenario's failing read address.
    const ReadWatch& read_watch() const { return read_watch_; }
    void ResetReadCounts() { read_watch_.Reset(); }
    void ResetTransferCounts() { read_watch_.ResetTransfers(); }
    // Until Restore, which brings back the scenario's.
    void SetFailingRead(std::optional<uint16_t> address) { read_watch_.SetFailingAddress(address); }
    // The next bus read of count bytes touches the failing address.
    bool NextReadFails(size_t count) const { return ReadFails(position_, count); }
    // Also a read past the end of F54's report.
    bool ReadFails(uint16_t address, size_t count) const {
        return read_watch_.Fails(address, count) || (f54_ && f54_->ReadRunsPast(HostAddress(address), count));
    }

    // The F34 flash function, when the PDT lists one beside F01.
    const FlashFunction* flash() const { return flash_.get(); }
    FlashFunction* flash() { return flash_.get(); }
    // The F54 analog function, when the PDT lists one.
    const AnalogFunction* analog() const { return f54_.get(); }

    // The state at bench start: unpowered, power-on image, counters zero.
    void Restore();

  private:
    std::vector<PlainI2cDevice> bus_devices_;
    std::vector<std::string> writers_;
    // A 2-byte bus address as the module takes it (a short address lies on the selected page).
    uint16_t HostAddress(uint16_t address) const;
    void LoadPowerOnImage();
    uint16_t InterruptStatusAddress() const;
    uint16_t InterruptEnableAddress() const;
    bool IsInterruptStatus(uint16_t address) const;
    // A descriptor-style PDT block reads as its bytes even at a page's 0xFF.
    bool InDescriptorBlock(uint16_t address) const;
    // Once the module runs its bootloader (and the scenario asks for it), its PDT lists only the
    // bootloader's functions, F01 and F34; a reset brings back the firmware's table.
    void ShowBootloaderTable();

    ModuleConfig config_;
    std::vector<uint8_t> power_on_image_;
    std::vector<uint8_t> image_;
    std::optional<uint16_t> f01_command_;
    std::optional<uint8_t> f01_irq_bit_;  // the interrupt F01 raises after a reset
    uint32_t interrupt_bytes_ = 0;        // size of the interrupt status and enable registers
    bool powered_ = false;
    bool forced_attention_ = false;
    uint8_t page_ = 0;
    uint16_t position_ = 0;
    uint64_t page_selects_ = 0;
    uint64_t resets_ = 0;
    uint64_t bus_reads_ = 0;
    uint64_t bus_writes_ = 0;
    uint64_t bus_bytes_read_ = 0;
    uint64_t bus_bytes_written_ = 0;
    bool restart_after_power_loss_ = false;
    bool bootloader_table_shown_ = false;
    std::unique_ptr<ModuleIdentity> identity_;
    SmbusFront smbus_;
    std::unique_ptr<FlashFunction> flash_;
    std::unique_ptr<AnalogFunction> f54_;
    ReadWatch read_watch_;
    PacketRegisters packets_{config_.packets};
    std::vector<DescriptorBlock> descriptor_blocks_;
};

}  // namespace vbench
