/*
 * Decides whether one line of a firmware file is a complete Intel hex or S-record.
 * CheckFirmwareLine strips the line end, picks the checker by the first character and then
 * compares the format with that of earlier records. The checkers test digits and length before the
 * checksum, so kBadChecksum is given only to a line whose layout is right.
 */
#include "tplxapi/program/record_check.h"
#include "platform/text/hex_digits.h"

#include <cstdint>

namespace {

// The bytes of an even run of hexadecimal digits, summed; false on any other
// character or an odd count.
bool SumHexBytes(std::string_view digits, uint32_t* sum, size_t* count) {
    if (digits.size() % 2 != 0) return false;
    *sum = 0;
    *count = digits.size() / 2;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = platform::HexDigitValue(digits[i]);
        const int low = platform::HexDigitValue(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        *sum += static_cast<uint32_t>(high * 16 + low);
    }
    return true;
}

// Needs digits already passed by SumHexBytes and an index below its count; nothing is checked
// here.
uint32_t ByteAt(std::string_view digits, size_t index) {
    return static_cast<uint32_t>(platform::HexDigitValue(digits[2 * index]) * 16 + platform::HexDigitValue(digits[2 * index + 1]));
}

FirmwareLineVerdict CheckIntelHex(std::string_view body) {
    // Count, two address bytes, type and checksum at least.
    const std::string_view digits = body.substr(1);
    uint32_t sum = 0;
    size_t count = 0;
    if (!SumHexBytes(digits, &sum, &count) || count < 5) return FirmwareLineVerdict::kNotRecord;
    // The first byte counts data only; the 5 adds count, address, type and checksum. For
    // ":00000001FF" that is 0 + 5 = 5 bytes, and the sum 1 + 255 = 256 has a low byte of 0, so it
    // is a record.
    if (ByteAt(digits, 0) + 5 != count) return FirmwareLineVerdict::kNotRecord;
    if (ByteAt(digits, 3) > 5) return FirmwareLineVerdict::kNotRecord;
    return (sum & 0xFF) == 0 ? FirmwareLineVerdict::kRecord : FirmwareLineVerdict::kBadChecksum;
}

FirmwareLineVerdict CheckSRecord(std::string_view body) {
    if (body.size() < 2) return FirmwareLineVerdict::kNotRecord;
    const char type = body[1];
    size_t addressBytes = 0;
    // The type digit fixes the address width, which sets the shortest length accepted below; '4'
    // has no layout here and is refused.
    switch (type) {
        case '0': case '1': case '5': case '9': addressBytes = 2; break;
        case '2': case '6': case '8': addressBytes = 3; break;
        case '3': case '7': addressBytes = 4; break;
        default: return FirmwareLineVerdict::kNotRecord;
    }
    const std::string_view digits = body.substr(2);
    uint32_t sum = 0;
    size_t count = 0;
    if (!SumHexBytes(digits, &sum, &count) || count < 2 + addressBytes) return FirmwareLineVerdict::kNotRecord;
    // The count byte counts what follows it: address, data and checksum.
    if (ByteAt(digits, 0) + 1 != count) return FirmwareLineVerdict::kNotRecord;
    // Here the sum must end in FF: "S9030000FC" has 3 + 1 = 4 bytes and sums to 3 + 252 = 255.
    return (sum & 0xFF) == 0xFF ? FirmwareLineVerdict::kRecord : FirmwareLineVerdict::kBadChecksum;
}

}  // namespace

FirmwareLineVerdict CheckFirmwareLine(std::string_view line, FirmwareRecordFormat* format) {
    std::string_view body = line;
    // "\n" goes before "\r" because "\r\n" ends in "\n"; at most one of each is removed.
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    if (body.empty()) return FirmwareLineVerdict::kBlank;
    if (body.size() > kMaxFirmwareRecordChars) return FirmwareLineVerdict::kNotRecord;

    FirmwareRecordFormat lineFormat = FirmwareRecordFormat::kUnknown;
    FirmwareLineVerdict verdict = FirmwareLineVerdict::kNotRecord;
    if (body[0] == ':') {
        lineFormat = FirmwareRecordFormat::kIntelHex;
        verdict = CheckIntelHex(body);
    } else if (body[0] == 'S') {
        lineFormat = FirmwareRecordFormat::kSRecord;
        verdict = CheckSRecord(body);
    }
    // A refused line returns before *format is touched, so only a good record can set the file's
    // format.
    if (verdict != FirmwareLineVerdict::kRecord) return verdict;
    if (*format != FirmwareRecordFormat::kUnknown && *format != lineFormat)
        return FirmwareLineVerdict::kMixedFormats;
    *format = lineFormat;
    return verdict;
}
