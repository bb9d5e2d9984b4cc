#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/sensor_config.h"

namespace vbench {

// One function of the module's Page Description Table. The four bases are register offsets on the
// function's page; the entries of a page are written in the order given.
struct PdtFunction {
    uint8_t number = 0;
    uint8_t page = 0;
    uint8_t query = 0;
    uint8_t command = 0;
    uint8_t control = 0;
    uint8_t data = 0;
    uint8_t interrupts = 0;  // interrupt source count, 0-7
    uint8_t version = 0;     // function version, 0-3
};

// Bytes placed into the power-on register image at a 16-bit register address.
struct RegisterPatch {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
};

// Faults of the F34 flash function.
enum class FlashFault {
    kNone,
    kStuck,        // a command never completes: it stays pending and raises no interrupt
    kStatus,       // every command but flash enable ends with FlashConfig::fault_status
    kNoAttention,  // commands complete but raise no interrupt
};

// The F34 flash function of a module whose PDT lists function 0x34.
struct FlashConfig {
    uint8_t boot_id[2] = {0x01, '5'};  // the second byte is the bootloader version as an ASCII digit
    uint16_t block_size = 16;
    uint16_t firmware_blocks = 16;
    uint16_t config_blocks = 2;
    uint16_t permanent_config_blocks = 0;   // 0: the area is absent
    uint16_t bootloader_config_blocks = 0;
    uint16_t display_config_blocks = 0;
    uint16_t guest_code_blocks = 0;
    bool unlocked = false;
    bool firmware_valid = true;  // false: every reset ends in the bootloader
    // In the bootloader the PDT lists only F01 and F34, the bootloader's own functions, as a real
    // module's does; off: it keeps the firmware's whole table.
    bool bootloader_own_pdt = false;
    FlashFault fault = FlashFault::kNone;
    uint8_t fault_status = 0;
    uint8_t bootloader_minor = 0;      // version 6: the minor digit of the boot ID query
    uint32_t power_loss_after_blocks = 0;  // nonzero: the power fails at that block write (once)
    // Bootloader versions 7 and up: the bootloader's build ID in F34's queries.
    uint32_t build_id = 0;
    // What the sensor-ID command (8) answers in the block data's bytes 4-5.
    uint16_t sensor_id = 0;
    // Sensor-ID pins left floating: they read 1 only when selected and pulled up.
    uint16_t sensor_id_floating = 0;
    // The bootloader configuration area's first bytes (its entries); the rest reads 0.
    std::vector<uint8_t> bootloader_config;
    // When given (flash-properties bits 2 and 6): the configuration ID
    // register at control + 0 and the THQA register at control + 4.
    std::vector<uint8_t> config_id;
    std::vector<uint8_t> thqa;
};

// A firmware the module recognises by the last 4 bytes of its flashed firmware
// area (where a firmware carries its checksum), and what it reports running it.
struct KnownFirmware {
    std::vector<uint8_t> tail;  // 4 bytes
    uint32_t build = 0;         // 24 bits, F81's build number
    std::string firmware_id;    // empty: the scenario's
};

// The module's identity beyond F01's queries 0-20: the extended queries, and
// the private pages (0x80-0xFF) that only the access key opens.
struct ModuleIdentityConfig {
    std::optional<uint16_t> package_id;
    std::optional<uint16_t> package_revision;
    std::optional<uint16_t> mask_revision;
    std::string tool_id;      // up to 16 characters; empty: absent
    std::string firmware_id;  // up to 16 characters; empty: absent
    // Query 42's byte (bit 0: query 43 present), query 43's length and query
    // 44's byte when the scenario gives them; otherwise what the ids need.
    std::optional<uint8_t> query42;
    std::optional<uint8_t> query43_length;
    std::optional<uint8_t> query44;
    // Further presence bits of query 43's bytes 1-3 (no register is laid out for them).
    std::array<uint8_t, 3> query43_bits = {};
    std::array<uint8_t, 2> private_page_key = {0x7A, 0x3C};
    std::optional<uint32_t> private_build;  // 24 bits at F81's query base + 1
    // Firmwares the module knows: once one runs (flashed whole, after a reset),
    // the module reports its build number and firmware ID instead of these.
    std::vector<KnownFirmware> known_firmware;
};

// A function of a descriptor-style PDT page (module/descriptor_pdt.h).
struct RegisterGroup {
    uint8_t kind = 0;  // 0 data, 1 command, 2 query, 3 control
    uint8_t address = 0;
    uint16_t count = 0;
    bool packet = false;
};
struct DescriptorFunction {
    uint8_t number = 0;
    uint8_t page = 0;            // the page whose PDT block lists it
    uint8_t register_page = 0;   // the page of its registers
    uint8_t interrupts = 0;
    uint8_t version = 0;
    std::vector<RegisterGroup> groups;
};

// One RMI4 touch module on a bridge target, as the scenario describes it.
struct ModuleConfig {
    uint16_t target = 0;
    // The PDT; empty gives the default table (F01 alone, see DefaultFunctions()).
    std::vector<PdtFunction> functions;
    // F01 query contents written by the layout; each may be overridden by `registers`.
    uint8_t manufacturer_id = 1;
    uint8_t product_properties = 0;
    uint8_t customer_family = 0;
    uint8_t firmware_revision = 0;
    std::string product_id = "VBENCH";  // at most 10 characters
    uint32_t build_id = 1;              // 24 bits
    // Descriptor-style PDT pages: one block per page listing these functions in order.
    std::vector<DescriptorFunction> descriptor_functions;
    // Packet registers: a read that starts at the address answers these bytes (a register that
    // holds a whole packet at one address, as F12's register descriptors do).
    std::vector<RegisterPatch> packets;
    // Every bus read that touches this register fails (no acknowledge, HID I/O error).
    std::optional<uint16_t> failing_read;
    // Applied last, in order, over the laid-out image.
    std::vector<RegisterPatch> registers;
    // Register address bytes the module takes at the start of each write: 1 (the page comes from
    // the page-select register) or 2 (the high byte is the page).
    uint8_t address_bytes = 2;
    // With 2 address bytes: an address whose high byte is 0 is taken on the page last selected at
    // register 0xFF (a host that selects the page and then sends register numbers alone); other
    // addresses carry their page. Off: the high byte is always the page. Unset: off, except behind
    // a HID device on USB, whose hosts select the page and send register numbers alone.
    std::optional<bool> short_addresses_on_selected_page;
    // The bus address the module answers to; nullopt answers every address.
    std::optional<uint16_t> bus_address = 0x2C;
    // Plain I2C devices on the same bus: bus address and first register bytes.
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> bus_devices;
    // The module speaks SMBus on its bus address: registers are reached through command codes
    // mapped to register blocks, whatever bus the bridge target is configured for.
    bool smbus = false;
    bool attention_active_high = false;  // the attention line's asserted level
    bool reset_interrupt = true;         // a reset raises F01's interrupt (and so attention)
    uint32_t supply_current = 1500;      // what "measure" reports for the module's supply current
    uint32_t led_current = 0;
    double attention_period = 0;  // ms between attention assertions; 0: the module reports none
    FlashConfig flash;
    ModuleIdentityConfig identity;
    // Behind a bridge the module speaks HID over I2C (RMI4 in HID reports) instead of plain RMI.
    bool hid_over_i2c = false;
    uint16_t hid_vendor_id = 0x1209;
    uint16_t hid_input_length = 64;   // report bytes with the id, as a HID device's input_length
    uint16_t hid_output_length = 64;
    uint16_t hid_descriptor_length = 30;  // wHIDDescLength the HID descriptor announces
    // How the module misbehaves as a PS/2 device ("none", "resend [N]", "late MS", "over N").
    std::string ps2_fault = "none";
    // The sensor behind F54's reports (module/sensor_model.h).
    SensorConfig sensor;
};

}  // namespace vbench
