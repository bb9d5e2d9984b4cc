#include "module/identity.h"

#include <algorithm>

#include "module/pdt.h"

namespace vbench {
namespace {

constexpr uint8_t kIdentityF01 = 0x01, kF81 = 0x81;
constexpr uint8_t kFirstPrivatePage = 0x80;
constexpr uint16_t kF01QueryProperties = 1;
constexpr uint8_t kExtendedQueriesBit = 0x80, kSecondPropertiesBit = 0x04;
constexpr uint16_t kQuery42 = 21;
constexpr uint16_t kPackageQuery = 17, kMaskRevisionQuery = 19;
constexpr size_t kIdLength = 16;

std::vector<uint8_t> IdBytes(const std::string& text) {
    std::vector<uint8_t> bytes(kIdLength, 0);
    std::copy_n(text.begin(), std::min(text.size(), kIdLength), bytes.begin());
    return bytes;
}

}  // namespace

ModuleIdentity::ModuleIdentity(const ModuleIdentityConfig& config, const std::vector<PdtFunction>& functions,
                               uint8_t product_properties)
    : scenario_(config), config_(config) {
    if (const PdtFunction* f01 = FindFunction(functions, kIdentityF01)) {
        f01_query_ = RegisterAddress(f01->page, f01->query);
        f01_data_ = RegisterAddress(f01->page, f01->data);
        query42_ = static_cast<uint16_t>(*f01_query_ + kQuery42 + ((product_properties & kSecondPropertiesBit) ? 1 : 0));
    }
    if (const PdtFunction* f81 = FindFunction(functions, kF81)) f81_query_ = RegisterAddress(f81->page, f81->query);
}

bool ModuleIdentity::extended() const {
    return config_.package_id || config_.package_revision || config_.mask_revision || !config_.tool_id.empty() ||
           !config_.firmware_id.empty();
}

uint8_t ModuleIdentity::query43_length() const {
    return config_.tool_id.empty() && config_.firmware_id.empty() ? 1 : 3;
}

void ModuleIdentity::LayOut(std::vector<uint8_t>* image) const {
    auto put = [image](uint32_t address, uint8_t value) { (*image)[static_cast<uint16_t>(address)] = value; };
    if (f01_query_ && extended()) {
        (*image)[static_cast<uint16_t>(*f01_query_ + kF01QueryProperties)] |= kExtendedQueriesBit;
        const uint8_t length = query43_length();
        put(query42_, 0x01);  // query 43 present
        put(query42_ + 1u, length);
        // A mask revision comes with a package id (0 unless given).
        const bool package = config_.package_id || config_.package_revision || config_.mask_revision;
        put(query42_ + 2u, static_cast<uint8_t>((package ? 0x01 : 0) | (config_.mask_revision ? 0x02 : 0)));
        if (length >= 3) {
            put(query42_ + 3u, 0);
            put(query42_ + 4u, static_cast<uint8_t>((config_.tool_id.empty() ? 0 : 0x01) |
                                                    (config_.firmware_id.empty() ? 0 : 0x02)));
        }
    }
    if (f81_query_ && config_.private_build) {
        for (uint32_t i = 0; i < 3; ++i) put(*f81_query_ + 1u + i, static_cast<uint8_t>(*config_.private_build >> (8 * i)));
    }
}

bool ModuleIdentity::TakeWrite(uint16_t address, uint8_t value) {
    if (!f01_data_ || address != *f01_data_) return false;
    if (last_key_byte_ && *last_key_byte_ == config_.private_page_key[0] && value == config_.private_page_key[1]) {
        open_ = true;
    }
    last_key_byte_ = value;
    return true;
}

bool ModuleIdentity::Hidden(uint16_t address) const {
    return !open_ && (address >> 8) >= kFirstPrivatePage;
}

void ModuleIdentity::OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const {
    if (!f01_query_ || !extended()) return;
    std::vector<uint8_t> whole;
    const uint8_t length = query43_length();
    if (address == *f01_query_ + kPackageQuery) {
        const uint16_t id = config_.package_id.value_or(0), revision = config_.package_revision.value_or(0);
        whole = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(revision),
                 static_cast<uint8_t>(revision >> 8)};
    } else if (address == *f01_query_ + kMaskRevisionQuery && config_.mask_revision) {
        whole = {static_cast<uint8_t>(*config_.mask_revision), static_cast<uint8_t>(*config_.mask_revision >> 8)};
    } else if (length >= 3 && address == query42_ + length + 3u && !config_.tool_id.empty()) {
        whole = IdBytes(config_.tool_id);
    } else if (length >= 3 && address == query42_ + length + 4u && !config_.firmware_id.empty()) {
        whole = IdBytes(config_.firmware_id);
    } else {
        return;
    }
    std::copy_n(whole.begin(), std::min(whole.size(), bytes->size()), bytes->begin());
}

void ModuleIdentity::Run(const std::vector<uint8_t>* firmware, std::vector<uint8_t>* image) {
    config_ = scenario_;
    if (!firmware) return;
    for (const KnownFirmware& known : scenario_.known_firmware) {
        if (known.tail.empty() || firmware->size() < known.tail.size() ||
            !std::equal(known.tail.begin(), known.tail.end(), firmware->end() - static_cast<ptrdiff_t>(known.tail.size())))
            continue;
        config_.private_build = known.build;
        if (!known.firmware_id.empty()) config_.firmware_id = known.firmware_id;
        LayOut(image);
        return;
    }
}

void ModuleIdentity::Lock() {
    open_ = false;
    last_key_byte_.reset();
}

}  // namespace vbench
