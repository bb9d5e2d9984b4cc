// The 16-byte protocol descriptor a listing's symbols describe.
#include "rovindel/image/listing/hex_listing.h"

namespace rovindel {

namespace {

// `tag` needs at least three characters, since exactly three are copied to the start of the
// descriptor. `kind` selects the layout of the later bytes.
struct ProtocolKind {
    const char* symbol;
    int kind;
    const char* tag;
};

// The order is a priority: a listing with both CFG_HAS_I2C and CFG_HAS_HID is described as I2C.
constexpr ProtocolKind kKinds[] = {
    {"CFG_HAS_I2C", 1, "I2C"}, {"CFG_HAS_SMBUS", 2, "SMB"}, {"CFG_HAS_SMB2", 3, "SB2"},
    {"CFG_HAS_SPI", 4, "SPI"}, {"CFG_HAS_SPI2", 5, "SI2"},  {"CFG_HAS_PS2", 6, "PS2"},
    {"CFG_HAS_HID", 7, "HID"}, {"CFG_HAS_SPB", 8, "SPB"},
};

// The listing symbol of the SPI slave-select level (low bit 1: active high).
constexpr const char* kSlaveSelectHighSymbol = "CFG_GENERIC_BOOT_HASSPI_SSACTIVEHIGH";

// An absent symbol, read as -1, gives 0xFF here; 0x1234 gives 0x12.
uint8_t High(int32_t value) {
    return static_cast<uint8_t>(static_cast<uint32_t>(value) >> 8);
}

}  // namespace

int KivraHex::GetProtocolDescriptor(std::vector<uint8_t>* descriptor) const {
    descriptor->clear();
    const ProtocolKind* found = nullptr;
    for (const ProtocolKind& kind : kKinds) {
        // A value of 0, or a symbol kept without a value, still selects the protocol. Only absence
        // or a negative value rules it out.
        if (symbols_.Has(kind.symbol) && symbols_.Value(kind.symbol) >= 0) {
            found = &kind;
            break;
        }
    }
    if (found == nullptr) return 6;
    std::vector<uint8_t>& d = *descriptor;
    d.assign(16, 0);
    for (int i = 0; i < 3; ++i) d[i] = static_cast<uint8_t>(found->tag[i]);
    const int kind = found->kind;
    // HID has its own layout and returns early. Its ids are stored high byte first, so vendor
    // 0x1234 becomes 0x12, 0x34, and bytes 10 to 15 stay zero.
    if (kind == 7) {
        d[3] = symbols_.Low("CFG_ALLOW_TPLX");
        const int32_t vendor = symbols_.Value("CFG_HID_VENDOR_ID");
        const int32_t product = symbols_.Value("CFG_HID_PRODUCT_ID");
        const int32_t version = symbols_.Value("CFG_HID_VERSION_ID");
        d[4] = High(vendor);
        d[5] = static_cast<uint8_t>(vendor);
        d[6] = High(product);
        d[7] = static_cast<uint8_t>(product);
        d[8] = High(version);
        d[9] = static_cast<uint8_t>(version);
        return 0;
    }
    d[3] = symbols_.Low("CFG_GENERIC_BOOT_HASPROTOCOL_PULL_UPS");
    // An absent attention symbol reads as -1, which counts as having the line.
    if (symbols_.Value("CFG_GENERIC_BOOT_HAS_ATTN") != 0) {
        d[4] = symbols_.Low("CFG_GENERIC_BOOT_ATTN_PIN");
        const uint32_t pullUp = static_cast<uint32_t>(symbols_.Value("CFG_GENERIC_BOOT_HASATTNPINPULL_UP"));
        const uint32_t activeHigh =
            static_cast<uint32_t>(symbols_.Value("CFG_GENERIC_BOOT_HASATTNLINEACTIVEHIGH"));
        const uint32_t pushPull =
            static_cast<uint32_t>(symbols_.Value("CFG_GENERIC_BOOT_HASATTNPINPUSH_PULL"));
        // Pull-up lands in bit 2, active-high in bit 1 and push-pull in bit 0, so 1, 0, 1 gives 5.
        // The operands are unsigned because absent symbols arrive as -1, and the arithmetic then
        // wraps in a defined way.
        d[5] = static_cast<uint8_t>((pullUp * 4 + activeHigh * 2) | pushPull);
    } else {
        d[4] = 0xFF;
        d[5] = 0;
    }
    d[6] = 0xFF;
    d[7] = 0;
    if (kind == 6) {
        d[8] = symbols_.Low("CFG_PS2_CLK_PIN");
        d[9] = symbols_.Low("CFG_PS2_DAT_PIN");
    } else {
        d[8] = 0x0C;
        d[9] = 0x0D;
    }
    // Byte 10 holds the bus address, or the mode for SPI, and only the SPI kinds fill byte 11. PS2
    // leaves both at zero.
    switch (kind) {
        case 1:
        case 2:
        case 8:
            d[10] = symbols_.Low("CFG_GENERIC_BOOT_I2C_SLAVE_ADDRESS");
            break;
        case 3:
            d[10] = symbols_.Low("CFG_GENERIC_BOOT_SMB2_ADDRESS");
            break;
        case 4:
        case 5: {
            d[10] = symbols_.Low("CFG_GENERIC_BOOT_SPI_MODE");
            // The SRQ symbol counts only when the mode is above 0, so an absent mode, read as -1,
            // gives 0 here.
            const uint32_t srq = symbols_.Value("CFG_GENERIC_BOOT_SPI_MODE") > 0
                                     ? symbols_.Low("CFG_GENERIC_BOOT_HASSPI_SRQ")
                                     : 0;
            // The sense is inverted: an even value sets the bit. An absent symbol reads as -1,
            // which is odd, and leaves it clear.
            const uint32_t openDrainClear =
                (symbols_.Value("CFG_GENERIC_BOOT_SPI_OPENDRAIN") & 1) == 0 ? 1 : 0;
            // Bit 1 is the slave select that image readers take (set: active high); a
            // listing without the symbol keeps the active-low select of every image.
            const uint32_t selectHigh =
                symbols_.Has(kSlaveSelectHighSymbol) && (symbols_.Value(kSlaveSelectHighSymbol) & 1) != 0 ? 2 : 0;
            // SRQ 1, select active high and an open-drain value of 0 give 4 | 2 | 1 = 7.
            d[11] = static_cast<uint8_t>((srq * 4) | selectHigh | openDrainClear);
            break;
        }
        default:
            break;
    }
    return 0;
}

}  // namespace rovindel
