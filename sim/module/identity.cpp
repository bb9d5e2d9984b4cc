/*
 * Lays out the module's identity registers and guards its private pages. Run picks the identity
 * after a reset, LayOut stores its single-byte registers in the image, and OverrideRead answers
 * the multi-byte ones, which share addresses with their neighbours. Both take their addresses from
 * layout(), computed afresh from the current configuration, so image and reads agree only if
 * LayOut follows a change of identity. The page lock is separate: TakeWrite opens it, Lock closes
 * it and Hidden reports it.
 */
#include "module/identity.h"

#include <algorithm>

#include "module/pdt.h"

namespace vbench {
namespace {

constexpr uint8_t kIdentityF01 = 0x01, kF81 = 0x81;
constexpr uint8_t kFirstPrivatePage = 0x80;
constexpr uint16_t kF01QueryProperties = 1;
constexpr uint8_t kExtendedQueriesBit = 0x80, kSensorIdBit = 0x08;
constexpr uint16_t kQuery42 = 21;
constexpr uint16_t kPackageQuery = 17, kMaskRevisionQuery = 19;
constexpr size_t kIdLength = 16;

// Fixed at 16 bytes: a shorter text is padded with zeros, a longer one is cut.
std::vector<uint8_t> IdBytes(const std::string& text) {
    std::vector<uint8_t> bytes(kIdLength, 0);
    std::copy_n(text.begin(), std::min(text.size(), kIdLength), bytes.begin());
    return bytes;
}

}  // namespace

// A function missing from the table leaves its address empty, and the methods then skip the
// registers that depend on it. Keeps the scenario's configuration apart from the current one so
// that Run can go back to it.
ModuleIdentity::ModuleIdentity(const ModuleIdentityConfig& config, const std::vector<PdtFunction>& functions,
                               uint8_t product_properties)
    : scenario_(config), config_(config) {
    if (const PdtFunction* f01 = FindFunction(functions, kIdentityF01)) {
        f01_query_ = RegisterAddress(f01->page, f01->query);
        f01_data_ = RegisterAddress(f01->page, f01->data);
    }
    product_properties_ = product_properties;
    if (const PdtFunction* f81 = FindFunction(functions, kF81)) f81_query_ = RegisterAddress(f81->page, f81->query);
}

// Any one identity value turns the extended queries on. Without one, query 1 is left alone and
// OverrideRead changes nothing.
bool ModuleIdentity::extended() const {
    return config_.package_id || config_.package_revision || config_.mask_revision || !config_.tool_id.empty() ||
           !config_.firmware_id.empty() || config_.query42 || config_.query43_length || config_.query44 ||
           config_.query43_bits != std::array<uint8_t, 3>{};
}

// Query 42 follows the 21 basic queries and the sensor id (query 1 bit 3);
// query 43 is there when query 42's bit 0 says so, its first byte giving how
// many bytes follow; then, each by its presence bit, query 44 (byte 1 bit 2),
// the tool id and the firmware id (byte 3 bits 0 and 1), one address each.
ModuleIdentity::Extended ModuleIdentity::layout() const {
    Extended e;
    // With F01's queries at 0x00, query 42 sits at 21, or at 22 when the sensor id query is there.
    uint32_t at = *f01_query_ + kQuery42 + ((product_properties_ & kSensorIdBit) ? 1u : 0u);
    e.query42 = static_cast<uint16_t>(at++);
    e.q42 = config_.query42.value_or(0x01);
    if ((e.q42 & 0x01) == 0) return e;
    const bool ids = !config_.tool_id.empty() || !config_.firmware_id.empty();
    // The shortest length that still reaches the last byte in use: the identifiers' presence bits
    // are in byte 3, so either one needs 3.
    const uint8_t needed = ids || config_.query43_bits[2] ? 3 : config_.query43_bits[1] ? 2 : 1;
    // A length given by the scenario wins even when it is too short for the identifiers.
    e.length = static_cast<uint8_t>(config_.query43_length.value_or(needed) & 0x0F);
    // A mask revision comes with a package id (0 unless given).
    const bool package = config_.package_id || config_.package_revision || config_.mask_revision;
    const uint8_t wanted[4] = {e.length,
                               static_cast<uint8_t>((package ? 0x01 : 0) | (config_.mask_revision ? 0x02 : 0) |
                                                    (config_.query44 ? 0x04 : 0)),
                               0,
                               static_cast<uint8_t>((config_.tool_id.empty() ? 0 : 0x01) |
                                                    (config_.firmware_id.empty() ? 0 : 0x02))};
    for (uint8_t i = 0; i < 4; ++i) {
        const uint8_t more = i > 0 ? config_.query43_bits[i - 1u] : 0;
        // Bytes past the length are zeroed along with their presence bits: with length 1 and a
        // tool id configured, byte 3 is 0 and the tool id gets no address.
        e.query43[i] = i <= e.length ? static_cast<uint8_t>(wanted[i] | more) : 0;
    }
    // Steps over the length byte and the bytes it counts. With query 42 at 21 and length 3, query
    // 43 fills 22-25 and the next query sits at 26.
    at += 1u + e.length;
    auto next = [&at](bool present, std::optional<uint16_t>* address) {
        if (present) *address = static_cast<uint16_t>(at++);
    };
    // Presence is taken from the bytes the host will read, not from the configuration, so the
    // addresses match what a host works out. An absent query takes no address: without query 44,
    // the tool id moves down to 26 in the example above.
    next(e.query43[1] & 0x04, &e.query44);
    next(e.query43[3] & 0x01, &e.tool_id);
    next(e.query43[3] & 0x02, &e.firmware_id);
    return e;
}

void ModuleIdentity::LayOut(std::vector<uint8_t>* image) const {
    auto put = [image](uint32_t address, uint8_t value) { (*image)[static_cast<uint16_t>(address)] = value; };
    if (f01_query_ && extended()) {
        (*image)[static_cast<uint16_t>(*f01_query_ + kF01QueryProperties)] |= kExtendedQueriesBit;
        const Extended e = layout();
        put(e.query42, e.q42);
        if (e.q42 & 0x01) {
            // The length can be up to 15 while only four bytes have content; the rest are written
            // as zeros.
            for (uint32_t i = 0; i <= e.length; ++i) put(e.query42 + 1u + i, i < 4 ? e.query43[i] : 0);
        }
        if (e.query44) put(*e.query44, config_.query44.value_or(0));
    }
    if (f81_query_ && config_.private_build) {
        // The build number's low 24 bits, low byte first: 0x123456 is stored as 56 34 12.
        for (uint32_t i = 0; i < 3; ++i) put(*f81_query_ + 1u + i, static_cast<uint8_t>(*config_.private_build >> (8 * i)));
    }
}

bool ModuleIdentity::TakeWrite(uint16_t address, uint8_t value) {
    if (!f01_data_ || address != *f01_data_) return false;
    // Each byte is compared with the one written just before it, so the two must arrive back to
    // back, but other bytes may come earlier. A wrong byte does not close pages that are already
    // open.
    if (last_key_byte_ && *last_key_byte_ == config_.private_page_key[0] && value == config_.private_page_key[1]) {
        open_ = true;
    }
    last_key_byte_ = value;
    return true;
}

bool ModuleIdentity::Hidden(uint16_t address) const {
    // The page is the address's high byte, so 0x8000 and up are hidden while locked.
    return !open_ && (address >> 8) >= kFirstPrivatePage;
}

void ModuleIdentity::OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const {
    if (!f01_query_ || !extended()) return;
    std::vector<uint8_t> whole;
    const Extended e = layout();
    if (address == *f01_query_ + kPackageQuery && (e.query43[1] & 0x01)) {
        const uint16_t id = config_.package_id.value_or(0), revision = config_.package_revision.value_or(0);
        whole = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(revision),
                 static_cast<uint8_t>(revision >> 8)};
    } else if (address == *f01_query_ + kMaskRevisionQuery && (e.query43[1] & 0x02)) {
        const uint16_t mask = config_.mask_revision.value_or(0);
        whole = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8)};
    } else if (e.tool_id && address == *e.tool_id) {
        whole = IdBytes(config_.tool_id);
    } else if (e.firmware_id && address == *e.firmware_id) {
        whole = IdBytes(config_.firmware_id);
    } else {
        return;
    }
    // Copies no more than the read asked for; bytes past the value keep what the image gave.
    std::copy_n(whole.begin(), std::min(whole.size(), bytes->size()), bytes->begin());
}

void ModuleIdentity::Run(const std::vector<uint8_t>* firmware, std::vector<uint8_t>* image) {
    // Drops what an earlier known firmware changed, before a new match is tried.
    config_ = scenario_;
    if (!firmware) return;
    for (const KnownFirmware& known : scenario_.known_firmware) {
        // An empty tail would match any firmware, and the size test keeps the subtraction from
        // going before the area's start. The first match in the list wins.
        if (known.tail.empty() || firmware->size() < known.tail.size() ||
            !std::equal(known.tail.begin(), known.tail.end(), firmware->end() - static_cast<ptrdiff_t>(known.tail.size())))
            continue;
        config_.private_build = known.build;
        if (!known.firmware_id.empty()) config_.firmware_id = known.firmware_id;
        // A firmware id can lengthen query 43 and move the queries behind it, so the registers are
        // written again.
        LayOut(image);
        return;
    }
}

void ModuleIdentity::Lock() {
    open_ = false;
    // Forgets a half-written key, so its second byte alone cannot open the pages after a reset.
    last_key_byte_.reset();
}

}  // namespace vbench
