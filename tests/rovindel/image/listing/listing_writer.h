#pragma once

// Writes text hex listings from their documented layout, independently of the
// reader under test: a header line, "INDEX: VALUE" program words in
// hexadecimal, a "Symbol table:" line, then NAME=$HEX, NAME=DECIMAL and
// NAME="TEXT" symbols.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../flat_image_writer.h"

namespace listingtest {

struct ListingWriter {
    std::string header = "Program listing";
    std::map<uint32_t, uint16_t> words;
    std::vector<std::pair<std::string, std::string>> symbols;  // name, text after "="
    std::string lineEnd = "\n";

    ListingWriter& Word(uint32_t index, uint16_t value) {
        words[index] = value;
        return *this;
    }
    // `count` words from `start`, each value = first + i.
    ListingWriter& Words(uint32_t start, uint32_t count, uint16_t first) {
        for (uint32_t i = 0; i < count; ++i) words[start + i] = static_cast<uint16_t>(first + i);
        return *this;
    }
    ListingWriter& Hex(const std::string& name, uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "$%X", value);
        symbols.emplace_back(name, text);
        return *this;
    }
    ListingWriter& Raw(const std::string& name, const std::string& text) {
        symbols.emplace_back(name, text);
        return *this;
    }
    ListingWriter& Quoted(const std::string& name, const std::string& text) {
        symbols.emplace_back(name, "\"" + text + "\"");
        return *this;
    }

    std::string Text() const {
        std::string out = header + lineEnd;
        char line[32];
        for (const auto& [index, value] : words) {
            std::snprintf(line, sizeof line, "%04X: %04X", index, value);
            out += line + lineEnd;
        }
        out += "Symbol table:" + lineEnd;
        for (const auto& [name, text] : symbols) out += name + "=" + text + lineEnd;
        return out;
    }
    std::vector<uint8_t> Bytes() const {
        const std::string text = Text();
        return std::vector<uint8_t>(text.begin(), text.end());
    }
};

// The words from `start` as little-endian bytes.
inline std::vector<uint8_t> WordBytes(const ListingWriter& listing, uint32_t start, uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        const auto found = listing.words.find(start + i);
        const uint16_t value = found == listing.words.end() ? 0 : found->second;
        bytes.push_back(static_cast<uint8_t>(value));
        bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    return bytes;
}

// Fletcher-32 over the first `words` little-endian words.
inline uint32_t Fletcher(const std::vector<uint8_t>& bytes, size_t words) {
    return imagetest::WriterFletcher32(bytes.data(), words);
}

inline void AppendU32(std::vector<uint8_t>* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// `words` with their last two replaced by the Fletcher-32 of the others.
inline std::vector<uint8_t> WithChecksum(std::vector<uint8_t> bytes) {
    bytes.resize(bytes.size() - 4);
    AppendU32(&bytes, Fletcher(bytes, bytes.size() / 2));
    return bytes;
}

// A listing with UI firmware (16 words at 0x100) and configuration (8 words at
// 0x200), the old size symbols, an I2C protocol and a flash key.
inline ListingWriter UiListing() {
    ListingWriter w;
    w.Words(0x100, 16, 0x1000).Words(0x200, 8, 0x2000);
    w.Hex("CFG_CRCSIZEUSER", 14).Hex("CFG_CRCSTARTUSER", 0x100);
    w.Hex("CFG_CRCSIZECONFIG", 6).Hex("CFG_CRCSTARTCONFIG", 0x200);
    w.Hex("CFG_HAS_I2C", 1).Hex("CFG_GENERIC_BOOT_I2C_SLAVE_ADDRESS", 0x20);
    w.Hex("CFG_GENERIC_BOOT_HASPROTOCOL_PULL_UPS", 1).Hex("CFG_GENERIC_BOOT_HAS_ATTN", 1);
    w.Hex("CFG_GENERIC_BOOT_ATTN_PIN", 3).Hex("CFG_GENERIC_BOOT_HASATTNPINPULL_UP", 1);
    w.Hex("CFG_GENERIC_BOOT_HASATTNLINEACTIVEHIGH", 0).Hex("CFG_GENERIC_BOOT_HASATTNPINPUSH_PULL", 0);
    for (int i = 0; i < 8; ++i)
        w.Hex("CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY" + std::to_string(i), 0x1111 * (i + 1));
    return w;
}

}  // namespace listingtest
