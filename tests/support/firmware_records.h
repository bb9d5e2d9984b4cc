#pragma once

// Firmware files for the bridge's own programmer, as tests and benchmarks need them: Intel hex or
// S-record text whose data carries the bench's version marker ("HBXFW:" and the dotted version).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::test {

// One Intel hex record with its checksum, "\r\n"-terminated.
inline std::string IntelHexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    std::string line = ":";
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\r\n";
}

// One S1 (data), S9 (end) or S0 (header) record with its checksum, "\n"-terminated.
inline std::string SRecordLine(char type, uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes{static_cast<uint8_t>(data.size() + 3), static_cast<uint8_t>(address >> 8),
                               static_cast<uint8_t>(address)};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint8_t b : bytes) sum += b;
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string line = std::string("S") + type;
    char hex[3];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

// The data of a firmware image of `records` 16-byte records naming `version`.
inline std::vector<std::vector<uint8_t>> FirmwareData(const std::string& version, size_t records) {
    std::string text = "HBXFW:" + version;
    text.push_back('\0');
    std::vector<uint8_t> image(text.begin(), text.end());
    image.resize(std::max(records, size_t{1}) * 16, 0xA5);
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0; at < image.size(); at += 16) out.emplace_back(image.begin() + at, image.begin() + at + 16);
    return out;
}

// An Intel hex file: the data records, then the end-of-file record.
inline std::string IntelHexFirmware(const std::string& version, size_t records) {
    std::string file;
    uint16_t address = 0;
    for (const auto& data : FirmwareData(version, records)) {
        file += IntelHexRecord(0, address, data);
        address = static_cast<uint16_t>(address + 16);
    }
    return file + IntelHexRecord(1, 0, {});
}

// The same image as S-records: a header, the data records, then the end record.
inline std::string SRecordFirmware(const std::string& version, size_t records) {
    std::string file = SRecordLine('0', 0, {'h', 'b', 'x'});
    uint16_t address = 0;
    for (const auto& data : FirmwareData(version, records)) {
        file += SRecordLine('1', address, data);
        address = static_cast<uint16_t>(address + 16);
    }
    return file + SRecordLine('9', 0, {});
}

}  // namespace orvane::test
