// The numbered fields cut from a parsed listing.
#include <algorithm>
#include <string>

#include "rovindel/engine/routines.h"
#include "rovindel/image/container/layout.h"
#include "rovindel/image/listing/hex_listing.h"
#include "rovindel/image/listing/say.h"

namespace rovindel {

namespace {

// Low byte first: 0x1234 goes out as 34 12.
void AppendU16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
    AppendU16(out, value & 0xFFFF);
    AppendU16(out, value >> 16);
}

}  // namespace

// `count` is in 16-bit words, not bytes. The sum is complete before the four bytes are stored, so
// `destination` may lie directly behind the words.
void StoreFletcher32(uint8_t* destination, const uint8_t* words, size_t count) {
    PutU32(destination, Fletcher32(words, count));
}

// Gives two bytes per word. `out` is cleared first, so it is empty after a failure too.
bool KivraHex::CopyWords(const ListingArea& area, std::vector<uint8_t>* out, const char* what) const {
    out->clear();
    // An absent area succeeds with no bytes. This comes before the range check because such an
    // area need not have a usable start.
    if (area.length == 0) return true;
    // The sign is tested before the cast, which would turn a negative start into a huge one. The
    // length needs no such test: LocateArea clamps it at 0 and GuestCode passes no negative count.
    if (area.start < 0 ||
        static_cast<uint64_t>(area.start) + static_cast<uint64_t>(area.length) > words_.size()) {
        Say(sink_, "error, the %s area (word %lld, %lld words) lies outside the hex listing\n", what,
            static_cast<long long>(area.start), static_cast<long long>(area.length));
        return false;
    }
    // The 16 spare bytes cover the 12 zeros and 4 checksum bytes that field 10 appends.
    out->reserve(2 * static_cast<size_t>(area.length) + 16);
    for (int64_t i = 0; i < area.length; ++i) AppendU16(out, words_[static_cast<size_t>(area.start + i)]);
    return true;
}

int KivraHex::PlainArea(ListingAreaKind kind, const char* what, std::vector<uint8_t>* out) const {
    return CopyWords(LocateArea(kind), out, what) ? 0 : -1;
}

// An area whose last two words carry the Fletcher-32 of the words before them.
// An area of fewer than two words has no room for it and is absent.
int KivraHex::ChecksummedArea(ListingAreaKind kind, const char* what, std::vector<uint8_t>* out) const {
    ListingArea area = LocateArea(kind);
    if (area.length < 2) area.length = 0;
    if (!CopyWords(area, out, what)) return -1;
    // The checksum replaces the last two words and does not lengthen the area. An area of 100
    // words is 200 bytes: the sum covers 98 words and lands at byte 196.
    if (!out->empty()) StoreFletcher32(out->data() + out->size() - 4, out->data(), out->size() / 2 - 2);
    return 0;
}

XxteaKey KivraHex::GetFlashKey() const {
    XxteaKey key{};
    for (int i = 0; i < 4; ++i) {
        const std::string stem = "CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY";
        const uint32_t low = static_cast<uint32_t>(symbols_.Value(stem + std::to_string(2 * i)));
        const uint32_t high = static_cast<uint32_t>(symbols_.Value(stem + std::to_string(2 * i + 1)));
        // Each 32-bit key word is joined from two symbols, the even-numbered one as the low half:
        // word 1 takes symbol 2 as low and symbol 3 as high.
        key[i] = low | (high & 0xFFFF) << 16;
    }
    return key;
}

// The cipher works on whole blocks: a field whose length is not a multiple of
// 16 is enciphered with zeros behind it and keeps the whole last block, which
// could not be deciphered with any of its bytes cut off.
void KivraHex::Encipher(std::vector<uint8_t>* field) const {
    // An absent field has to stay empty, since ConvertToImage decides by emptiness whether to
    // place most fields.
    if (field->empty()) return;
    // Taken before the padding, because the cipher call receives both sizes: a field of 100 bytes
    // grows to 112 and is passed with length 100.
    const size_t length = field->size();
    field->resize(RoundUp16(length), 0);
    XxteaKey key = GetFlashKey();
    XxteaEncodeBlocks(field->data(), field->size(), static_cast<int64_t>(length), key);
}

int KivraHex::GuestCode(uint32_t capacity, std::vector<uint8_t>* out) const {
    ListingArea area = LocateArea(ListingAreaKind::kGuestCode);
    out->clear();
    // The last two words of the area are the checksum, which is made anew.
    if (area.length < 2) return 0;
    // From here on `n` counts only the code words, without the checksum.
    int64_t n = area.length - 2;
    if (capacity != 0) {
        // `capacity` is in bytes and includes the checksum; 0 means no limit. Under 4 there is no
        // room even for the checksum, and the unsigned subtraction below would wrap. A capacity of
        // 1024 allows (1024 - 4) / 2 = 510 words.
        if (capacity < 4) return 0;
        n = std::min<int64_t>(n, (capacity - 4) / 2);
    }
    if (!CopyWords(ListingArea{area.start, n}, out, "guest code")) return -1;
    out->resize(out->size() + 4);
    // Covers only the words copied, so guest code cut to the capacity still carries a matching
    // sum. With no code words at all the field is just these four bytes.
    StoreFletcher32(out->data() + out->size() - 4, out->data(), static_cast<size_t>(n));
    return 0;
}

// Returns 0 with an empty field when the listing lacks the data, and -1 for a null `field` or an
// area outside the listing. A type without a case returns 0 and leaves `field` as it was. Some
// types also change the object: 0 sets the bootloader version that 14 reads, and 18 rebuilds the
// pages.
int KivraHex::GetField(int type, std::vector<uint8_t>* field, uint32_t capacity) {
    if (field == nullptr) return -1;
    std::vector<uint8_t>& out = *field;
    switch (type) {
        case 0:
            out.clear();
            // Field 14 chooses its content by this value, so field 0 has to be read before it, as
            // ConvertToImage does.
            bootloaderMajor_ = symbols_.Low("CFG_BOOTLOADER_VERSION");
            if (symbols_.Has("CFG_BOOTLOADER_VERSION") && symbols_.Has("CFG_BOOTLOADER_SUBVERSION")) {
                out = {bootloaderMajor_, symbols_.Low("CFG_BOOTLOADER_SUBVERSION")};
            }
            return 0;
        case 1:
            out = {symbols_.Low("CFG_IMAGE_VERSION")};
            return 0;
        case 2:
        case 3: {
            const ListingArea area =
                LocateArea(type == 2 ? ListingAreaKind::kUiFirmware : ListingAreaKind::kUiConfig);
            out.clear();
            // The size is in bytes: 0x2000 words give 0x4000. ConvertToImage also uses this field
            // as the sign that the area exists, and leaves out the container when it is empty.
            if (area.length != 0) AppendU32(&out, static_cast<uint32_t>(2 * area.length));
            return 0;
        }
        case 4:
            out.clear();
            for (int q = 11; q <= 20; ++q) {
                out.push_back(symbols_.Low("DOC_REG_F01_RMI_QUERY" + std::to_string(q) + "_DEFAULT_VALUE"));
            }
            return 0;
        case 5: {
            out.clear();
            const char* names[] = {"CFG_PACKAGEID_VANTREE4", "CFG_PACKAGEIDREVISION"};
            for (const char* name : names) {
                // A missing symbol still yields a zero word, which keeps the field at four bytes
                // and the parts of field 24 at fixed places.
                AppendU16(&out,
                          symbols_.Has(name) ? static_cast<uint32_t>(symbols_.Value(name)) & 0xFFFF : 0);
            }
            return 0;
        }
        case 6:
            out.clear();
            for (const char* name :
                 {"DOC_REG_F01_RMI_QUERY02_DEFAULT_VALUE", "DOC_REG_F01_RMI_QUERY03_DEFAULT_VALUE"}) {
                // A missing register adds no byte here, so the field is zero to two bytes long.
                if (symbols_.Has(name)) out.push_back(symbols_.Low(name));
            }
            return 0;
        case 7:
            out.assign(16, 0);
            if (symbols_.Has("CFG_VANTREE4_TOOL_ID0")) {
                for (int i = 0; i < 16; ++i)
                    out[i] = symbols_.Low("CFG_VANTREE4_TOOL_ID" + std::to_string(i));
            }
            return 0;
        case 8:
            out.clear();
            AppendU32(&out, symbols_.Has("CFG_FIRMWARE_BUILD_ID")
                                ? static_cast<uint32_t>(symbols_.Value("CFG_FIRMWARE_BUILD_ID"))
                                : 0);
            return 0;
        case 9:
            out.clear();
            AppendU32(&out, static_cast<uint32_t>(symbols_.Value("FIRMWAREREVISION")));
            return 0;
        case 10: {
            if (PlainArea(ListingAreaKind::kBootloaderImage, "bootloader", &out) != 0) return -1;
            if (out.empty()) return 0;
            // Unlike ChecksummedArea this appends to the area: 12 zero bytes, then a checksum that
            // covers them too. A bootloader of 1000 bytes grows to 1012 and then 1016, the sum
            // covers 506 words, and Encipher pads the result to 1024.
            out.resize(out.size() + 12, 0);
            out.resize(out.size() + 4);
            StoreFletcher32(out.data() + out.size() - 4, out.data(), out.size() / 2 - 2);
            Encipher(&out);
            return 0;
        }
        case 11:
            return PlainArea(ListingAreaKind::kBootloaderConfig, "bootloader configuration", &out);
        case 12:
        case 13:
            return GetProtocolDescriptor(&out);
        case 14:
            // Below version 7 this field is the enciphered lockdown block; from 7 on it is the
            // device configuration, checksummed but left in plain form. The 255 set by Load falls
            // on the second side.
            if (bootloaderMajor_ < 7) {
                out = LockdownBlock();
                Encipher(&out);
                return 0;
            }
            return ChecksummedArea(ListingAreaKind::kDeviceConfig, "device configuration", &out);
        case 15:
        case 16: {
            const bool firmware = type == 15;
            const ListingAreaKind kind = firmware ? ListingAreaKind::kUiFirmware : ListingAreaKind::kUiConfig;
            if (ChecksummedArea(kind, firmware ? "UI firmware" : "UI configuration", &out) != 0) return -1;
            if (out.empty()) return 0;
            // Read before Encipher runs, which would replace the checksum with cipher text.
            const uint32_t sums = ReadU32(out.data() + out.size() - 4);
            Say(sink_, firmware ? "User   CRC: 0x%04X:0x%04X\n\n" : "Config CRC: 0x%04X:0x%04X\n", sums >> 16,
                sums & 0xFFFF);
            if (firmware) Encipher(&out);
            return 0;
        }
        case 18: {
            // Returns only the page numbers. ConvertToImage takes the page contents from `pages_`
            // afterwards, so this has to run first.
            BuildPages();
            out.clear();
            for (const PageObject& page : pages_) out.push_back(page.page);
            return 0;
        }
        case 19:
            return GuestCode(capacity, &out);
        case 20:
            out.clear();
            AppendU16(&out, static_cast<uint32_t>(symbols_.Value("_ASM_PROCESSOR")) & 0xFFFF);
            return 0;
        case 22:
            return PlainArea(ListingAreaKind::kFlashConfig, "flash configuration", &out);
        case 23:
            return PlainArea(ListingAreaKind::kDisplayConfig, "display configuration", &out);
        case 24: {
            out.clear();
            // The package id counts only with both of its symbols; the build id or the first tool
            // id is enough alone.
            const bool present =
                (symbols_.Has("CFG_PACKAGEID_VANTREE4") && symbols_.Has("CFG_PACKAGEIDREVISION")) ||
                symbols_.Has("CFG_FIRMWARE_BUILD_ID") || symbols_.Has("CFG_VANTREE4_TOOL_ID0");
            if (!present) return 0;
            // The order fixes the layout: 4 bytes of package id, 4 of build id and 16 of tool id,
            // 24 in all, with zeros for parts the listing does not define.
            for (int part : {5, 8, 7}) {
                std::vector<uint8_t> bytes;
                GetField(part, &bytes);
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
            return 0;
        }
        case 25:
            return PlainArea(ListingAreaKind::kCustomerSerialization, "customer serialization", &out);
        case 26:
            return PlainArea(ListingAreaKind::kExternalTouchAfeConfig, "external touch AFE configuration",
                             &out);
        default:
            return 0;
    }
}

}  // namespace rovindel
