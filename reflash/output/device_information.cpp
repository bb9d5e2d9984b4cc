/*
 * Reads a module's details through the engine and prints one block of text for each device in it.
 * PrintDeviceInformation has the engine read the module, asks for the device range, and calls
 * DevicePrinter::Print for one device after another until a read fails or Print asks to stop.
 * There are two kinds of read: one wrapped in REFLASH_READ_OR_END ends the whole printout with the
 * engine's code, while a failure of the others just leaves out their line or list. Lines are
 * written as the values arrive, so a failed run can leave a partial block behind.
 */
#include "reflash/output/device_information.h"

#include <array>

#include "reflash/output/asic_names.h"

namespace reflash {

namespace {

// Ends the printout with the code of a failed read.
#define REFLASH_READ_OR_END(call)                  \
    do {                                           \
        if (const uint32_t code_ = (call); code_ != 0) return code_; \
    } while (0)

// Keeps nothing about a device between calls, so one printer serves the whole range. The engine is
// held by reference and must outlive it.
class DevicePrinter {
  public:
    DevicePrinter(const Engine& engine, FILE* out, uint16_t makerVendorId)
        : e_(engine), out_(out), maker_(makerVendorId) {}

    // One device's block; `stop` is set when no further device is to be shown.
    uint32_t Print(unsigned device, bool* stop);

  private:
    uint32_t Uint(unsigned id, unsigned device, unsigned* value) const {
        return e_.call->GetValueAsUint(e_.object, id, device, value);
    }
    uint32_t Uchar(unsigned id, unsigned device, unsigned char* value) const {
        return e_.call->GetValueAsUchar(e_.object, id, device, value);
    }
    uint32_t Bool(unsigned id, unsigned device, bool* value) const {
        return e_.call->GetValueAsBool(e_.object, id, device, value);
    }
    uint32_t Element(unsigned id, unsigned device, unsigned element, unsigned char* value) const {
        return e_.call->GetValueAsUcharOfArray(e_.object, id, device, element, value);
    }
    // Elements 0..N-1 of an array; the first failing read's code.
    template <size_t N>
    uint32_t Text(unsigned id, unsigned device, std::array<unsigned char, N>* bytes) const {
        // All N elements are requested even when a zero byte comes early; PrintText finds the end
        // of the text later.
        for (unsigned i = 0; i < N; ++i) {
            if (const uint32_t code = Element(id, device, i, &(*bytes)[i]); code != 0) return code;
        }
        return 0;
    }
    // Texts from the device carry no promise of a closing zero: never read past them.
    template <size_t N>
    void PrintText(const char* format, const std::array<unsigned char, N>& bytes) const {
        size_t length = 0;
        while (length < N && bytes[length] != 0) ++length;
        // The format needs exactly one %.*s, which takes the length and then the pointer. Three
        // bytes 'A', 'B', 0 print as "AB".
        std::fprintf(out_, format, static_cast<int>(length), reinterpret_cast<const char*>(bytes.data()));
    }

    void PrintLink(unsigned device) const;
    uint32_t PrintBootloader(unsigned device, bool unlocked) const;
    uint32_t PrintFunctions(unsigned device) const;

    const Engine& e_;
    FILE* out_;
    uint16_t maker_;
};

// Returns no code on purpose of its signature: a value that cannot be read only drops its own
// line, and Print carries on. A protocol without a branch here prints nothing.
void DevicePrinter::PrintLink(unsigned device) const {
    unsigned protocol = 0;
    if (Uint(ROVINDEL_VALUE_PROTOCOL, device, &protocol) != 0) return;
    unsigned char byte = 0;
    if (protocol == 1) {
        if (Uchar(ROVINDEL_VALUE_I2C_BOOTLOADER_ADDRESS, device, &byte) == 0) {
            std::fprintf(out_, "  I2C Bootloader Address:\t0x%02X\n", byte);
        }
        if (Uchar(ROVINDEL_VALUE_I2C_UI_ADDRESS, device, &byte) == 0) {
            std::fprintf(out_, "  I2C UI Address:\t\t0x%02X\n", byte);
        }
    } else if (protocol == 2) {
        if (Uchar(ROVINDEL_VALUE_SPI_BOOTLOADER_MODE, device, &byte) == 0) {
            std::fprintf(out_, "  SPI Bootloader Mode:\t\t%d\n", byte);
        }
        if (Uchar(ROVINDEL_VALUE_SPI_UI_MODE, device, &byte) == 0) std::fprintf(out_, "  SPI UI Mode:\t\t\t%d\n", byte);
    } else if (protocol == 8 || protocol == 9) {
        unsigned vendor = 0;
        // The HID lines appear only when the device reports the vendor id given to the printer.
        // With another vendor, the product and version lines are left out as well.
        if (Uint(ROVINDEL_VALUE_HID_VENDOR_ID, device, &vendor) != 0 || vendor != maker_) return;
        std::fprintf(out_, "  HID vendor ID:\t\t%d (0x%04X)\n", vendor, vendor);
        unsigned value = 0;
        if (Uint(ROVINDEL_VALUE_HID_PRODUCT_ID, device, &value) == 0) {
            std::fprintf(out_, "  HID product ID:\t\t%d (0x%04X)\n", value, value);
        }
        if (Uint(ROVINDEL_VALUE_HID_VERSION, device, &value) == 0) {
            std::fprintf(out_, "  HID version ID:\t\t%d (0x%04X)\n", value, value);
        }
    }
}

// Family, revision and build are read before the version is tested, so a failed read of one of
// them ends the printout even for a legacy bootloader, whose block does not show them.
uint32_t DevicePrinter::PrintBootloader(unsigned device, bool unlocked) const {
    std::array<unsigned char, 3> id{};
    REFLASH_READ_OR_END(Text(ROVINDEL_VALUE_BOOTLOADER_ID, device, &id));
    PrintText("  Bootloader ID:\t\t%.*s\n", id);
    unsigned char family = 0, revision = 0;
    unsigned build = 0, version = 0;
    REFLASH_READ_OR_END(Uchar(ROVINDEL_VALUE_BOOTLOADER_FAMILY, device, &family));
    REFLASH_READ_OR_END(Uchar(ROVINDEL_VALUE_BOOTLOADER_FIRMWARE_REVISION, device, &revision));
    REFLASH_READ_OR_END(Uint(ROVINDEL_VALUE_BOOTLOADER_BUILD, device, &build));
    REFLASH_READ_OR_END(Uint(ROVINDEL_VALUE_BOOTLOADER_VERSION, device, &version));
    // Versions 0 and 1 end here with success, after the ID and type lines.
    if (version < 2) {
        std::fputs("  Bootloader Type:\t\tlegacy\n", out_);
        return 0;
    }
    // The minor number is element 1 of the same value id: version 7 with a 2 there prints "7.2".
    // Versions 2 to 5 get no revision line.
    if (version >= 6) {
        unsigned char minor = 0;
        REFLASH_READ_OR_END(Element(ROVINDEL_VALUE_BOOTLOADER_VERSION, device, 1, &minor));
        std::fprintf(out_, "  Bootloader Revision:\t\t%u.%u\n", version, static_cast<unsigned>(minor));
    }
    std::fprintf(out_, "  Bootloader Type:\t\t%s\n", unlocked ? "unlocked generic" : "locked generic");
    std::array<unsigned char, 11> product{};
    REFLASH_READ_OR_END(Text(ROVINDEL_VALUE_BOOTLOADER_PRODUCT_ID, device, &product));
    PrintText("  Bootloader Product ID:\t%.*s\n", product);
    std::fprintf(out_, "  Bootloader Family:\t\t$%02x\n", family);
    std::fprintf(out_, "  Bootloader Firmware Revision:\t$%02x\n", revision);
    std::fprintf(out_, "  Bootloader Moraine:\t\t%d (original)\n", static_cast<int>(build));
    return 0;
}

// A count that cannot be read skips its list, but a failed read inside a list ends the printout.
// Numbers are shown in hex, so 0x1A appears as F1a.
uint32_t DevicePrinter::PrintFunctions(unsigned device) const {
    std::fputs("  Functions Present:\n", out_);
    unsigned count = 0;
    unsigned char number = 0;
    if (Uint(ROVINDEL_VALUE_PUBLIC_FUNCTION_COUNT, device, &count) == 0) {
        for (unsigned i = 0; i < count; ++i) {
            REFLASH_READ_OR_END(Element(ROVINDEL_VALUE_PUBLIC_FUNCTIONS, device, i, &number));
            std::fprintf(out_, "\t\t\t\tF%02x\n", number);
        }
    }
    if (Uint(ROVINDEL_VALUE_PRIVATE_FUNCTION_COUNT, device, &count) == 0) {
        for (unsigned i = 0; i < count; ++i) {
            REFLASH_READ_OR_END(Element(ROVINDEL_VALUE_PRIVATE_FUNCTIONS, device, i, &number));
            std::fprintf(out_, "\t\t\t\tF%02x (private)\n", number);
        }
    }
    return 0;
}

// The flags and the status are read before the heading is written, so a failure among them prints
// nothing for this device.
uint32_t DevicePrinter::Print(unsigned device, bool* stop) {
    bool configured = false, slave = false, bootloader = false, unlocked = false;
    unsigned char status = 0;
    REFLASH_READ_OR_END(Bool(ROVINDEL_VALUE_MULTI_MCU, device, &configured));
    REFLASH_READ_OR_END(Bool(ROVINDEL_VALUE_IS_SLAVE, device, &slave));
    REFLASH_READ_OR_END(Bool(ROVINDEL_VALUE_IN_BOOTLOADER, device, &bootloader));
    REFLASH_READ_OR_END(Bool(ROVINDEL_VALUE_UNLOCKED, device, &unlocked));
    REFLASH_READ_OR_END(Uchar(ROVINDEL_VALUE_DEVICE_STATUS, device, &status));
    std::fputs("Device information:\n", out_);
    // The slave flag counts only together with the multi-MCU flag, here and in the mode line. Such
    // a slave gets no link lines.
    if (!(configured && slave)) PrintLink(device);
    std::fprintf(out_, "  Mode:\t\t\t\t%s%s\n", configured ? (slave ? "Slave " : "Master ") : "",
                 bootloader ? "Bootloader" : "UI");
    // Only the low four bits select the note: a status of 0x45 gives 5, the firmware CRC line. Bit
    // 0x40 is tested separately at the end.
    switch (status & 0x0F) {
        case 4: std::fputs("\t\t\t\t- config CRC failed\n", out_); break;
        case 5: std::fputs("\t\t\t\t- firmware CRC failed\n", out_); break;
        case 6: std::fputs("\t\t\t\t- CRC in progress\n", out_); break;
        default: break;
    }
    std::array<unsigned char, 11> product{};
    REFLASH_READ_OR_END(Text(ROVINDEL_VALUE_PRODUCT_ID, device, &product));
    PrintText("  Product ID:\t\t\t%.*s\n", product);
    unsigned char byte = 0;
    if (Uchar(ROVINDEL_VALUE_FAMILY, device, &byte) == 0) std::fprintf(out_, "  Family:\t\t\t$%02x\n", byte);
    if (Uchar(ROVINDEL_VALUE_FIRMWARE_REVISION, device, &byte) == 0) {
        std::fprintf(out_, "  Firmware Revision:\t\t$%02x\n", byte);
    }
    bool has = false;
    unsigned value = 0;
    // The value is asked for only when the flag itself was read and is true; otherwise the package
    // lines are left out.
    if (Bool(ROVINDEL_VALUE_HAS_PACKAGE_ID, device, &has) == 0 && has) {
        if (Uint(ROVINDEL_VALUE_PACKAGE_ID, device, &value) == 0) {
            std::fprintf(out_, "  Package ID:\t\t\t%d\n", static_cast<int>(value));
        }
        if (Uint(ROVINDEL_VALUE_PACKAGE_REVISION, device, &value) == 0) {
            std::fprintf(out_, "  Package ID Revision:\t\tRevision %d\n", static_cast<int>(value));
        }
    }
    if (Bool(ROVINDEL_VALUE_HAS_MASK_REVISION, device, &has) == 0 && has &&
        Uint(ROVINDEL_VALUE_MASK_REVISION, device, &value) == 0) {
        // A code missing from the name table prints no line, not even the raw number.
        if (const char* name = AsicName(value)) std::fprintf(out_, "  ASIC Type:\t\t\t%s\n", name);
    }
    std::array<unsigned char, 17> tool{}, firmware{};
    if (Text(ROVINDEL_VALUE_TOOL_ID, device, &tool) == 0) PrintText("  Vantree4 Tool ID:\t\t\t%.*s\n", tool);
    if (Text(ROVINDEL_VALUE_FIRMWARE_ID, device, &firmware) == 0) PrintText("  Firmware ID:\t\t\t%.*s\n", firmware);
    REFLASH_READ_OR_END(PrintBootloader(device, unlocked));
    std::fputs("  Config ID:\t\t\t", out_);
    // Up to four bytes share one line. A byte that fails to read is skipped without a gap, and the
    // line is ended in either case.
    for (unsigned i = 0; i < 4; ++i) {
        if (Element(ROVINDEL_VALUE_CONFIG_ID, device, i, &byte) == 0) std::fprintf(out_, "0x%02X ", byte);
    }
    std::fputs("\n", out_);
    // The build number must be readable, but a value of zero only leaves out the line.
    REFLASH_READ_OR_END(Uint(ROVINDEL_VALUE_BUILD_NUMBER, device, &value));
    if (value != 0) std::fprintf(out_, "  Moraine:\t\t\t%d\n", static_cast<int>(value));
    REFLASH_READ_OR_END(PrintFunctions(device));
    // Read again so that the test below uses the status after all the other reads, not the one
    // from the start of the block.
    REFLASH_READ_OR_END(Uchar(ROVINDEL_VALUE_DEVICE_STATUS, device, &status));
    // Only device 0 of a multi-MCU module can end the loop this way. The code stays 0, so stopping
    // before the slaves counts as success.
    if (configured && device == 0 && (status & 0x40) != 0) {
        std::fputs("\n  Cannot access slaves while in bootloader\n", out_);
        *stop = true;
        return 0;
    }
    std::fputs("\n\n", out_);
    return 0;
}

#undef REFLASH_READ_OR_END

}  // namespace

// A code other than zero is returned as the engine gave it, without a message here.
uint32_t PrintDeviceInformation(const Engine& engine, FILE* out, uint16_t makerVendorId) {
    if (const uint32_t code = engine.call->ReadModuleInformation(engine.object); code != 0) return code;
    unsigned first = 0, end = 0;
    if (const uint32_t code = engine.call->GetValueAsUint(engine.object, ROVINDEL_VALUE_FIRST_DEVICE, 0, &first);
        code != 0) {
        return code;
    }
    if (const uint32_t code = engine.call->GetValueAsUint(engine.object, ROVINDEL_VALUE_END_DEVICE, 0, &end);
        code != 0) {
        return code;
    }
    DevicePrinter printer(engine, out, makerVendorId);
    // The end is exclusive: first 0 and end 2 print devices 0 and 1, and equal values print
    // nothing and return 0.
    for (unsigned device = first; device < end; ++device) {
        bool stop = false;
        if (const uint32_t code = printer.Print(device, &stop); code != 0) return code;
        if (stop) break;
    }
    return 0;
}

}  // namespace reflash
