#pragma once

#include <cstddef>
#include <string_view>

// The bridge decodes firmware files itself, one text record per command line.
// Before a file line goes onto the bridge's command channel it is checked to be
// one whole record of a format the bridge takes, so a file can never put another
// command (or a piece of one) on the line.

// Record formats the bridge's programmer decodes.
enum class FirmwareRecordFormat {
    kUnknown,   // no record seen yet
    kIntelHex,  // ':' count, address, type, data, checksum
    kSRecord,   // 'S' type, count, address, data, checksum
};

enum class FirmwareLineVerdict {
    kRecord,        // one whole record, checksum right: send it
    kBlank,         // nothing but a line end: nothing to send
    kNotRecord,     // a character, length or layout no record has
    kBadChecksum,   // a record whose checksum does not add up
    kMixedFormats,  // a record of the other format than the file's first one
};

// The longest record: an Intel hex record with 255 data bytes (an S-record holds
// at most 252 after its address).
constexpr size_t kMaxFirmwareRecordChars = 1 + 2 * (1 + 2 + 1 + 255 + 1);

// Checks one line as read from the file (its "\n" or "\r\n" end allowed).
// `format` is the file's format so far: kUnknown before the first record, which
// then sets it; later records must be of the same format.
FirmwareLineVerdict CheckFirmwareLine(std::string_view line, FirmwareRecordFormat* format);
