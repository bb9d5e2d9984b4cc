// The bridge's own firmware programmer: "program controller" opens a session, each following line
// is one record of an Intel hex or S-record file, checked and taken in order, and "program end"
// restarts the bridge on the firmware the records carried.

#include <cstdio>
#include <string>
#include <string_view>

#include "bridge/commands/handlers.h"
#include "bridge/commands/program.h"

namespace vbench {
namespace {

// The programmer's error codes.
enum ProgrammerError : uint32_t {
    // Dispatch in model.cpp answers 300 as a plain number when it refuses a line during a session,
    // so a change of this value has to be made there too.
    kNotInProgrammingMode = 300,
    kInvalidImageRecord = 301,
    kInvalidImageRecordOfType = 302,
    kDecodingRecordLength = 303,
    kDecodingRecordData = 306,
    kUnknownRecordType = 308,
    kDataLengthTooLong = 309,
    kChecksumMismatch = 310,
    kFlashWriteError = 311,
};

// The longest record the programmer takes (an Intel hex record of 255 data bytes).
constexpr size_t kMaxRecordChars = 1 + 2 * 260;
// The firmware image's data is bounded like a bridge's flash.
constexpr size_t kMaxImageBytes = 4u << 20;
// Where the image names its version: this text in the data, then the dotted version.
constexpr std::string_view kVersionMarker = "HBXFW:";

// "next" asks the host for a further record, "done" tells it that the end record was taken and
// "program end" may follow.
XmlElement ProgramReply(bool done) {
    return XmlElement{"program", {{"status", done ? "done" : "next"}}, {}};
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An odd number of digits is refused before the loop, so digits[i + 1] stays in range. No digits
// at all decode to no bytes and succeed, which is why the callers check the length themselves.
// After a bad digit the output is left partly filled and must not be used.
bool DecodeBytes(std::string_view digits, std::string* bytes) {
    if (digits.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = Nibble(digits[i]);
        const int low = Nibble(digits[i + 1]);
        if (high < 0 || low < 0) return false;
        // "1A" gives 1 * 16 + 10 = 26.
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// Adds the bytes modulo 256. The callers pass the checksum byte along with the rest, so an intact
// Intel hex record comes to 0 and an intact S-record to 0xFF.
uint32_t Sum(const std::string& bytes) {
    uint32_t sum = 0;
    for (char c : bytes) sum += static_cast<uint8_t>(c);
    return sum & 0xFF;
}

// The outcome of one record: an error code (0 none), whether it ends the file, its data bytes.
struct Record {
    uint32_t error = 0;
    std::string message;
    bool end = false;
    std::string data;
};

Record Refused(uint32_t code, std::string message) {
    Record record;
    record.error = code;
    record.message = std::move(message);
    return record;
}

// Decoded, the record is a count, two address bytes, a type, the data and a checksum: five bytes
// besides the data. ":02000000AB4112" has count 2 and 7 bytes in all, its bytes add up to 256, so
// the sum is 0, and AB 41 is kept as data.
Record IntelHexRecord(std::string_view text) {
    std::string bytes;
    if (!DecodeBytes(text.substr(1), &bytes)) return Refused(kDecodingRecordData, "record is not hexadecimal");
    // The size test has to come first: it makes reading bytes[0] here and bytes[3] below valid.
    if (bytes.size() < 5 || static_cast<uint8_t>(bytes[0]) + 5u != bytes.size())
        return Refused(kDecodingRecordLength, "record length does not match");
    if (Sum(bytes) != 0) return Refused(kChecksumMismatch, "record checksum mismatch");
    const uint8_t type = static_cast<uint8_t>(bytes[3]);
    if (type > 5) return Refused(kUnknownRecordType, "unknown record type");
    Record record;
    record.end = type == 1;
    // Types 2 to 5 are checked and accepted but add nothing to the image. The address field is not
    // read either.
    if (type == 0) record.data = bytes.substr(4, bytes.size() - 5);
    return record;
}

// The count covers address, data and checksum but not itself, hence the 1 added to it.
// "S1050000AB410E" has count 5 and 6 bytes in all, its bytes add up to 0xFF, and two address bytes
// are skipped to reach the data AB 41.
Record SRecord(std::string_view text) {
    // Guards text[1] and substr(2) below, as a lone "S" also reaches this function.
    if (text.size() < 2) return Refused(kInvalidImageRecord, "record too short");
    size_t address_bytes = 0;
    // The type digit fixes the width of the address, and so where the data starts. Type 4 falls to
    // the default and is refused.
    switch (text[1]) {
        case '0': case '1': case '5': case '9': address_bytes = 2; break;
        case '2': case '6': case '8': address_bytes = 3; break;
        case '3': case '7': address_bytes = 4; break;
        default: return Refused(kUnknownRecordType, "unknown record type");
    }
    std::string bytes;
    if (!DecodeBytes(text.substr(2), &bytes)) return Refused(kDecodingRecordData, "record is not hexadecimal");
    // The least a record holds is its count, its address and its checksum. Without this bound the
    // length computed for the data below could wrap around.
    if (bytes.size() < 2 + address_bytes || static_cast<uint8_t>(bytes[0]) + 1u != bytes.size())
        return Refused(kDecodingRecordLength, "record length does not match");
    if (Sum(bytes) != 0xFF) return Refused(kChecksumMismatch, "record checksum mismatch");
    Record record;
    // The switch has let through no character above '9', so this means types 7, 8 and 9.
    record.end = text[1] >= '7';
    if (text[1] >= '1' && text[1] <= '3') record.data = bytes.substr(1 + address_bytes, bytes.size() - 2 - address_bytes);
    return record;
}

// Leaves programming: the firmware the bridge had stays.
XmlElement Abort(ProgramState& program, uint32_t code, std::string_view message) {
    // With active off, IsProgramRecord stops matching, so the host must send "program controller"
    // again before further records are taken. The record count stays readable through
    // DescribeProgrammer, and the fault stays set.
    program.active = false;
    program.done = false;
    program.data.clear();
    return ErrorReply(code, message);
}

// The version the image names, or none.
std::optional<std::string> ImageVersion(const std::string& data) {
    // The search runs over the joined data, so a marker split between two records is still found.
    // The first one counts.
    const size_t at = data.find(kVersionMarker);
    if (at == std::string::npos) return std::nullopt;
    std::string version;
    // Reads digits and dots up to the first other character, 32 at most.
    for (size_t i = at + kVersionMarker.size(); i < data.size() && version.size() < 32; ++i) {
        const char c = data[i];
        if ((c < '0' || c > '9') && c != '.') break;
        version.push_back(c);
    }
    if (version.empty() || version[0] == '.') return std::nullopt;
    return version;
}

// The bridge restarts on the new firmware: identify shows its version, every target starts afresh.
void Restart(BridgeState& state) {
    ProgramState& program = state.program;
    // An image that names no version leaves the configured firmware as it is, but the bridge still
    // resets and the update is counted.
    if (auto version = ImageVersion(program.data)) {
        // Saved on the first update alone. A second update would otherwise overwrite the
        // scenario's version with that of the first image, and RestoreProgrammer could not get
        // back to it.
        if (!program.original_firmware) {
            program.original_firmware = state.config.firmware;
            program.original_build = state.config.build;
        }
        // "1.30.2" is firmware 1.30, build 2.
        const size_t first = version->find('.');
        const size_t second = first == std::string::npos ? std::string::npos : version->find('.', first + 1);
        // Cleared before the new version is split, so "1.30" does not keep the build number of the
        // old firmware.
        state.config.build.reset();
        state.config.firmware = *version;
        if (second != std::string::npos) {
            const std::string build = version->substr(second + 1);
            if (!build.empty() && build.size() <= 9 && build.find('.') == std::string::npos) {
                state.config.firmware = version->substr(0, second);
                state.config.build = static_cast<uint32_t>(std::stoul(build));
            }
        }
    }
    // The reply is dropped because HandleProgram gives the host its own.
    HandleBridgeReset(state, CommandLine{});
    ++program.updates;
}

// Records are counted from 1, so a fault at record 1 hits the first record after "program
// controller".
bool FaultAt(const ProgramFault& fault, ProgramFault::Kind kind, uint32_t record) {
    return fault.kind == kind && fault.record == record;
}

}  // namespace

// The word is tested for being empty before its first character is read; HandleProgramRecord
// relies on that when it reads text[0].
bool IsProgramRecord(const BridgeState& state, const CommandLine& line) {
    return state.program.active && !line.target && !line.word.empty() &&
           (line.word[0] == ':' || line.word[0] == 'S');
}

bool AllowedWhileProgramming(const CommandLine& line) {
    return line.word.empty() || line.word == "identify" || line.word == "program" || line.word == "reset";
}

XmlElement HandleProgram(BridgeState& state, const CommandLine& line) {
    ProgramState& program = state.program;
    if (line.target) return ErrorReply(kCmdNotTargetSpecific, "program takes no target");
    if (line.tokens.size() != 1) return ErrorReply(kMissingParameter, "program takes controller or end");
    // The delay is only noted here. ShapeProgramReply hands it to HandleLine, which sleeps after
    // letting go of the lock.
    if (program.fault.kind == ProgramFault::Kind::kLate) program.reply_delay_ms = program.fault.ms;
    if (line.tokens[0] == "controller") {
        // A new session starts afresh, also over one that did not end.
        program.active = true;
        program.done = false;
        // 0 means that no record has fixed the format yet; the first one accepted does.
        program.format = 0;
        program.records = 0;
        program.data.clear();
        return ProgramReply(false);
    }
    if (line.tokens[0] != "end") return ErrorReply(kUnknownParameter, "program takes controller or end");
    if (!program.active) return ErrorReply(kNotInProgrammingMode, "not in programming mode");
    if (program.fault.kind == ProgramFault::Kind::kLateEnd) program.reply_delay_ms = program.fault.ms;
    // Ending before the end record also closes the session, so the host has to send the whole
    // image again.
    if (!program.done) return Abort(program, kInvalidImageRecord, "image incomplete");
    if (program.fault.kind == ProgramFault::Kind::kFailEnd)
        return Abort(program, program.fault.code, "injected programming fault");
    // Must run before the data is cleared, since the version is read out of it.
    Restart(state);
    program.active = false;
    program.done = false;
    program.data.clear();
    return OkReply();
}

XmlElement HandleProgramRecord(BridgeState& state, const CommandLine& line) {
    ProgramState& program = state.program;
    if (program.fault.kind == ProgramFault::Kind::kLate) program.reply_delay_ms = program.fault.ms;
    // Counted before any check, so refused and silenced records have numbers too.
    const uint32_t number = ++program.records;
    // The session stays open, but this record's data is not taken. The reply returned here is
    // removed later by ShapeProgramReply.
    if (FaultAt(program.fault, ProgramFault::Kind::kSilentAt, number)) {
        program.silent_reply = true;
        return OkReply();
    }
    if (FaultAt(program.fault, ProgramFault::Kind::kFailAt, number))
        return Abort(program, program.fault.code, "injected programming fault");
    if (!line.tokens.empty()) return Abort(program, kInvalidImageRecord, "blank inside a record");
    const std::string& text = line.word;
    if (text.size() > kMaxRecordChars) return Abort(program, kDataLengthTooLong, "record too long");
    if (program.format != 0 && text[0] != program.format)
        return Abort(program, kInvalidImageRecordOfType, "record of another format");
    if (program.done) return Abort(program, kInvalidImageRecord, "record after the end record");
    Record record = text[0] == ':' ? IntelHexRecord(text) : SRecord(text);
    if (record.error) return Abort(program, record.error, record.message);
    // Checked before the append, so the stored image does not grow past 4 MiB.
    if (program.data.size() + record.data.size() > kMaxImageBytes)
        return Abort(program, kFlashWriteError, "image larger than the flash");
    // The image, the format and the end mark change only here, after the last check has passed.
    program.format = text[0];
    program.data += record.data;
    program.done = record.end;
    return ProgramReply(record.end);
}

// HandleLine calls this after each line it dispatches. Both marks are cleared here so that a
// silence or a delay touches one reply and not the next.
void ShapeProgramReply(BridgeState& state, std::optional<XmlElement>* reply, uint32_t* delay_ms) {
    ProgramState& program = state.program;
    if (program.silent_reply) reply->reset();
    *delay_ms = program.reply_delay_ms;
    program.silent_reply = false;
    program.reply_delay_ms = 0;
}

// The saved firmware has to be copied back before the assignment below, which wipes it together
// with the session, the fault and the counters.
void RestoreProgrammer(BridgeState& state) {
    ProgramState& program = state.program;
    if (program.original_firmware) {
        state.config.firmware = *program.original_firmware;
        state.config.build = program.original_build;
    }
    program = ProgramState{};
}

// Joins firmware and build the way IdentifyReply does, so 1.30 with build 2 reads "1.30.2" in both
// places.
std::string DescribeProgrammer(const BridgeState& state) {
    const ProgramState& program = state.program;
    std::string version = state.config.firmware;
    if (state.config.build) version += "." + std::to_string(*state.config.build);
    const char* mode = !program.active ? "idle" : program.done ? "done" : "programming";
    return std::string("mode=") + mode + " records=" + std::to_string(program.records) +
           " updates=" + std::to_string(program.updates) + " firmware=" + version;
}

}  // namespace vbench
