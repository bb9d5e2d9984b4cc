// Where each word area of a listing lies, by its configuration symbols.
#include <algorithm>

#include "rovindel/image/listing/hex_listing.h"

namespace rovindel {

namespace {

// One way of naming a length: a symbol, a symbol plus 2 (the checksum words
// that the older size symbols leave out), or the span from a start symbol to
// an end symbol.
struct LengthRule {
    // For a span rule this is the end symbol, and the word it names still belongs to the area.
    const char* name;
    // Span rules carry 1 because both ends count: start 0x100 and end 0x1FF give 0x1FF + 1 - 0x100
    // = 0x100 words.
    int64_t add = 0;
    const char* startName = nullptr;  // span rules: length = name - startName + 1
};

// Both lists are tried front to back and the first entry whose symbols exist wins, so their order
// is the precedence. The two searches are independent: the length may come from one family of
// names and the start from another.
struct AreaRules {
    std::vector<LengthRule> lengths;
    std::vector<const char*> starts;
};

AreaRules RulesFor(ListingAreaKind kind) {
    switch (kind) {
        case ListingAreaKind::kUiFirmware:
            return {{{"CFG_BOOT_CORECODE_LENGTHWORDS"}, {"CFG_CRCSIZEUSER", 2}},
                    {"CFG_BOOT_CORECODE_STARTADDRWORDS", "CFG_CRCSTARTUSER"}};
        case ListingAreaKind::kUiConfig:
            return {{{"CFG_BOOT_CORECONFIG_LENGTHWORDS"}, {"CFG_CRCSIZECONFIG", 2}},
                    {"CFG_BOOT_CORECONFIG_STARTADDRWORDS", "CFG_CRCSTARTCONFIG"}};
        case ListingAreaKind::kBootloaderImage:
            return {{{"CFG_BOOT_BOOTLOADER_LENGTHWORDS"}, {"CFG_CRCSIZEBOOT", 2}},
                    {"CFG_BOOT_BOOTLOADER_STARTADDRWORDS", "CFG_CRCSTARTBOOT"}};
        case ListingAreaKind::kBootloaderConfig:
            return {{{"CFG_BOOT_GLOBALPARAMETERS_LENGTHWORDS"}, {"CFG_BOOTLOADERCFGSIZEWORDS"}},
                    {"CFG_BOOT_GLOBALPARAMETERS_STARTADDRWORDS", "CFG_BLCONFIG_ADDR_OFFSET"}};
        case ListingAreaKind::kDeviceConfig:
            return {{{"CFG_BOOT_DEVICECONFIG_LENGTHWORDS"}}, {"CFG_BOOT_DEVICECONFIG_STARTADDRWORDS"}};
        case ListingAreaKind::kFlashConfig:
            return {{{"CFG_BOOT_FLASHCONFIG_LENGTHWORDS"}}, {"CFG_BOOT_FLASHCONFIG_STARTADDRWORDS"}};
        case ListingAreaKind::kDisplayConfig:
            return {{{"CFG_BOOT_DISPLAYCONFIG_LENGTHWORDS"}}, {"CFG_BOOT_DISPLAYCONFIG_STARTADDRWORDS"}};
        case ListingAreaKind::kExternalTouchAfeConfig:
            return {{{"CFG_BOOT_EXTTOUCHAFECONFIG_LENGTHWORDS"}},
                    {"CFG_BOOT_EXTTOUCHAFECONFIG_STARTADDRWORDS"}};
        case ListingAreaKind::kCustomerSerialization:
            return {{{"CFG_BOOT_CustomerSerialization_LENGTHWORDS"}},
                    {"CFG_BOOT_CustomerSerialization_STARTADDRWORDS"}};
        case ListingAreaKind::kGuestCode:
            return {{{"CFG_BOOT_GUESTCODE_LENGTHWORDS"},
                     {"CFG_GUEST_PROGRAM_SIZE"},
                     {"GUEST_ROM_END_ADDRESS", 1, "GUEST_ROM_START_ADDRESS"},
                     {"CFG_GUEST_PROGRAM_AREA_END", 1, "CFG_GUEST_PROGRAM_AREA_START"}},
                    {"CFG_BOOT_GUESTCODE_STARTADDRWORDS", "CFG_GUEST_PROGRAM_LOW_LIMIT_BITS",
                     "GUEST_ROM_START_ADDRESS", "CFG_GUEST_PROGRAM_AREA_START"}};
    }
    // A kind without a case gets empty lists, and LocateArea then returns the area as
    // default-constructed.
    return {};
}

}  // namespace

ListingArea KivraHex::LocateArea(ListingAreaKind kind) const {
    const AreaRules rules = RulesFor(kind);
    ListingArea area;
    for (const LengthRule& rule : rules.lengths) {
        // A span rule needs both of its symbols; with only one of them present the search goes on
        // to the next rule.
        if (!symbols_.Has(rule.name) || (rule.startName && !symbols_.Has(rule.startName))) continue;
        // Summed in 64 bits, so neither the addition nor the subtraction below can wrap near the
        // 32-bit limits.
        int64_t length = int64_t{symbols_.Value(rule.name)} + rule.add;
        if (rule.startName) length -= symbols_.Value(rule.startName);
        // Symbols are stored signed, and a span may have its end before its start; a negative
        // result becomes an empty area. CFG_CRCSIZEUSER = 0x1FFE gives 0x2000 words.
        area.length = std::max<int64_t>(0, length);
        break;
    }
    for (const char* name : rules.starts) {
        if (!symbols_.Has(name)) continue;
        // A negative start is not clamped: CopyWords and ReportFreeRom test for it and turn such
        // an area down.
        area.start = symbols_.Value(name);
        break;
    }
    return area;
}

}  // namespace rovindel
