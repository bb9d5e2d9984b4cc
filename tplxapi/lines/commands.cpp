/*
 * Builds the text commands for the bridge and sends nothing itself. A builder writes its line
 * piece by piece into a LineBuffer on its own stack and ends with Finish, which hands over the
 * complete line or clears the output and returns an error. Arguments that are rejected go through
 * Refuse, which clears the output in the same way. The configuration builders do not look at the
 * bridge: wording that depends on its type or firmware arrives in fields such as base64 and
 * pullupWord, and the functions taking BridgeFacts answer such questions. No state is kept between
 * calls.
 */
#include "tplxapi/lines/commands.h"

#include <cstdarg>
#include <cstdio>

namespace command_lines {

namespace {

// With this timeout ReportPeriodCommand leaves the timeout word out of the command altogether.
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// A line built in the bridge's fixed-size buffer. Formatting is bounded; a line
// that does not fit marks the buffer and is refused as a whole, never cut.
class LineBuffer {
  public:
    // Adds text at length_, so several calls build one line. The attribute counts the hidden this
    // pointer as argument 1, which makes the format argument 2; with it the compiler checks the
    // values against the format.
    void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // After an overflow nothing more is added, so a short later piece cannot slip in behind a
        // missing one.
        if (overflow_) return;
        va_list args;
        va_start(args, format);
        const size_t room = sizeof(text_) - length_;
        int n = std::vsnprintf(text_ + length_, room, format, args);
        va_end(args);
        // vsnprintf returns the length it needed without the terminator, so n equal to room
        // already means a cut line: with room 10, nine characters fit and n = 10 is refused. A
        // negative n is a formatting error.
        if (n < 0 || static_cast<size_t>(n) >= room) {
            overflow_ = true;
            return;
        }
        length_ += static_cast<size_t>(n);
    }
    // Two lower-case hexadecimal digits per byte, no separator.
    void AppendHex(const uint8_t* bytes, uint32_t count) {
        static constexpr char kDigits[] = "0123456789abcdef";
        if (overflow_) return;
        // One place is kept for the terminator, and dividing the free space avoids doubling count,
        // which could wrap in 32 bits. With 5 free characters, 5 / 2 = 2 bytes fit and a third is
        // refused before anything is written.
        if (count > (sizeof(text_) - 1 - length_) / 2) {
            overflow_ = true;
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            // High half first: 0xA5 becomes "a5".
            text_[length_++] = kDigits[bytes[i] >> 4];
            text_[length_++] = kDigits[bytes[i] & 0xF];
        }
        // Keeps the text terminated as vsnprintf does in Append; the next append overwrites this
        // zero.
        text_[length_] = '\0';
    }
    EError Finish(std::string* line) {
        if (!line) return EErrorInvalidParameter;
        if (overflow_) {
            // An old line in the caller's string must not survive a failure, or it could be sent
            // in place of the refused one.
            line->clear();
            return EErrorInvalidParameter;
        }
        line->assign(text_, length_);
        return ESuccess;
    }

  private:
    char text_[kLineBufferSize] = {};
    // Characters in use without the terminator. It stays below the buffer size, which the
    // subtractions in Append and AppendHex rely on to not wrap.
    size_t length_ = 0;
    bool overflow_ = false;
};

// Returns the code it was given, so a builder can refuse in one statement. A null line is accepted
// here, and the argument's own error code is reported.
EError Refuse(EError code, std::string* line) {
    if (line) line->clear();
    return code;
}

// Takes unsigned char on purpose: where char is signed, a byte such as 0xC3 would be negative and
// count as below 0x20. Bytes from 0x80 up are let through.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Caller text that goes into a "set" line.
bool SafeOptionName(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // A space or '=' would move the point where the name ends: name "a=b" with value "c" would
        // give "set a=b=c", which reads as option a. Control characters could break the line in
        // two.
        if (IsControl(c) || c == ' ' || c == '=') return false;
    }
    return true;
}

// Looser than the name check, because the value runs to the end of the line: empty text, spaces
// and '=' pass, while null and control characters do not.
bool SafeOptionValue(const char* value) {
    if (!value) return false;
    for (const char* p = value; *p; ++p) {
        if (IsControl(static_cast<unsigned char>(*p))) return false;
    }
    return true;
}

bool Type16Or17(const BridgeFacts& bridge) {
    return bridge.type == 16 || bridge.type == 17;
}

}  // namespace

// A null record gives a default-made BridgeFacts instead of an error.
BridgeFacts FactsOf(const tIdentify* record) {
    BridgeFacts facts;
    if (record) {
        facts.type = record->bridgeType;
        facts.firmwareMajor = record->firmwareMajor;
        facts.firmwareMinor = record->firmwareMinor;
    }
    return facts;
}

// Only the exact switch value 1 counts; 2 gives the same answer as 0.
bool UsesAttentionTypeLine(const BridgeFacts& bridge, uint32_t attentionTypeSwitch) {
    return Type16Or17(bridge) && attentionTypeSwitch == 1;
}

// The minor number matters only when the major is 1: 1.24 is refused, 1.25 and 2.0 are accepted,
// and other bridge types never qualify.
bool TakesBase64(const BridgeFacts& bridge) {
    return bridge.type == 18 &&
           (bridge.firmwareMajor > 1 || (bridge.firmwareMajor == 1 && bridge.firmwareMinor >= 25));
}

// Both ends are included and the minor is compared as a number, so 1.4 and 1.10 are inside while
// 1.3, 1.11 and 2.5 are outside.
bool HasSixtyRegisterLimit(const BridgeFacts& bridge) {
    return Type16Or17(bridge) && bridge.firmwareMajor == 1 && bridge.firmwareMinor >= 4 &&
           bridge.firmwareMinor <= 10;
}

const char* SpiPullupWord(const BridgeFacts& bridge) {
    bool old = bridge.firmwareMajor == 0 || (bridge.firmwareMajor == 1 && bridge.firmwareMinor <= 22);
    // The && binds tighter than the ?:, so both conditions are needed for the older spelling. Type
    // 16 with 1.22 gets "pullups", with 1.23 "pull-ups"; a type 18 bridge gets "pull-ups" with any
    // firmware.
    return Type16Or17(bridge) && old ? "pullups" : "pull-ups";
}

// Returns null for a value outside the four cases, so callers must check before the result reaches
// a %s.
const char* AttentionText(EAttention attention) {
    switch (attention) {
        case eAttentionNone:
            return "none";
        case eAttentionLow:
            return "low";
        case eAttentionHigh:
            return "high";
        case eAttentionHighLow:
            return "high,low";
    }
    return nullptr;
}

// Everything except ePullupsOn reads as "no", ePullupsNotGiven included. A caller that wants the
// word left out must test for that first, as I2cConfigLine does for the attention pull-ups.
const char* PullupsText(EPullups pullups) {
    return pullups == ePullupsOn ? "yes" : "no";
}

// With bit 3 set the packet is the header byte alone. Otherwise the low three bits count the bytes
// after the header: 0x03 gives 4, 0x07 gives 8 and 0x08 gives 1, so the result lies between 1 and
// 8.
uint32_t MepPacketLength(uint8_t header) {
    return (header & 0x08) ? 1u : (header & 0x07u) + 1u;
}

// ---- configuration ----------------------------------------------------------

EError I2cConfigLine(const I2cConfig& config, std::string* line) {
    const char* attention = AttentionText(config.attention);
    if (!attention) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("target=%u config rmi pl=i2c", config.target);
    buffer.Append(" pull-ups=%s", PullupsText(config.pullups));
    // Three states: on, off and not given. The last one omits the word, so the bridge is not told
    // "no" when the caller said nothing.
    if (config.attentionPullups != ePullupsNotGiven)
        buffer.Append(" attnPull-ups=%s", PullupsText(config.attentionPullups));
    buffer.Append(" speed=%u", config.speed);
    buffer.Append(" attn=%s", attention);
    if (config.attentionTypeLine) buffer.Append(" attnType=%s", "line");
    if (config.base64) buffer.Append(" base64=yes");
    return buffer.Finish(line);
}

EError SmbusConfigLine(uint16_t target, EPullups pullups, uint32_t speed, uint16_t hostAddress,
                       std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u", target);
    buffer.Append(" config %s pl=%s", "rmi", "smbus");
    buffer.Append(" pull-ups=%s", PullupsText(pullups));
    buffer.Append(" speed=%u", speed);
    // The word is left out for kNoHostAddress, which must be compared before masking. The mask
    // keeps seven bits, so 0xAC and 0x2C both print as 2c.
    if (hostAddress != kNoHostAddress) buffer.Append(" host-addr=%02x", hostAddress & 0x7Fu);
    return buffer.Finish(line);
}

EError NativeConfigLine(uint16_t target, EAttention attention, std::string* line) {
    const char* text = AttentionText(attention);
    if (!text) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("target=%u", target);
    buffer.Append(" config %s pl=%s", "rmi", "native");
    buffer.Append(" attn=%s", text);
    return buffer.Finish(line);
}

EError SpiConfigLine(const SpiConfig& config, std::string* line) {
    const char* attention = AttentionText(config.attention);
    // pullupWord is the option's name, not its value; SpiPullupWord supplies the spelling a given
    // firmware uses. Without it there is no valid line to build.
    if (!attention || !config.pullupWord) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("target=%u config rmi pl=spi %s=%s", config.target, config.pullupWord,
                  YesNo(config.pullups));
    buffer.Append(" spiMode=%u byteDelay=%u bitRate=%u", config.spiMode, config.byteDelay, config.bitRate);
    buffer.Append(" attn=%s ssActive=%s mode=%s", attention, config.slaveSelectHigh ? "high" : "low",
                  config.slave ? "slave" : "master");
    if (config.base64) buffer.Append(" base64=yes");
    return buffer.Finish(line);
}

EError Ps2ConfigLine(uint16_t target, bool resendEnable, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config ps2 pl=ps2 resendEnable=%s", target, YesNo(resendEnable));
    return buffer.Finish(line);
}

// Shares pl=ps2 with Ps2ConfigLine but configures rmi instead of ps2, so the two lines are not
// interchangeable.
EError RmiOverPs2ConfigLine(uint16_t target, bool resendEnable, bool turbo, bool base64, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config rmi pl=ps2 resendEnable=%s turbo=%s", target, YesNo(resendEnable),
                  YesNo(turbo));
    if (base64) buffer.Append(" base64=yes");
    return buffer.Finish(line);
}

EError Mep3WConfigLine(uint16_t target, bool pullups, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config mep pl=m3w", target);
    // Off is expressed by leaving the word out, whereas MepI2cSlaveOnlyConfigLine writes yes or no
    // every time.
    if (pullups) buffer.Append(" pull-ups=yes");
    return buffer.Finish(line);
}

EError MepI2cSlaveOnlyConfigLine(uint16_t target, bool pullups, uint32_t speed, EAttention attention,
                                 TMepToI2CAddr map, std::string* line) {
    const char* text = AttentionText(attention);
    if (!text) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("target=%u config mep pl=i2c", target);
    buffer.Append(" pull-ups=%s", YesNo(pullups));
    buffer.Append(" speed=%u", speed);
    buffer.Append(" attn=%s", text);
    // The two halves use different bases: first is decimal and second hexadecimal, so the pair 1
    // and 0x2C gives map=1:2c.
    buffer.Append(" map=%u:%02x", map.first, map.second);
    return buffer.Finish(line);
}

EError MepI2cMasterSlaveConfigLine(uint16_t target, bool pullups, uint32_t hostAddress, TMepToI2CAddr map,
                                   std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config mep pl=i2c", target);
    if (pullups) buffer.Append(" pull-ups=yes");
    buffer.Append(" %s", "mode=master-slave");
    // Keeps eight bits, where SmbusConfigLine keeps seven, and has no value that omits the word: 0
    // is sent as 00.
    buffer.Append(" host-addr=%02x", hostAddress & 0xFFu);
    buffer.Append(" map=%u:%02x", map.first, map.second);
    return buffer.Finish(line);
}

EError QuadConfigLine(uint16_t target, bool pullups, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config quad pl=quad", target);
    if (pullups) buffer.Append(" pull-ups=yes");
    return buffer.Finish(line);
}

EError AcwConfigLine(uint16_t target, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config acw pl=acw ", target);
    return buffer.Finish(line);
}

EError DebugServerConfigLine(uint16_t target, uint32_t speed, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config debug pl=i2c", target);
    // A speed of 0 means not given and is never sent as a number.
    if (speed != 0) buffer.Append(" speed=%u", speed);
    return buffer.Finish(line);
}

EError DeconfigLine(uint16_t target, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u config none", target);
    return buffer.Finish(line);
}

// ---- power, measurement, reset ---------------------------------------------

EError PowerOnLine(uint16_t target, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u power on", target);
    return buffer.Finish(line);
}

// Names the supplies explicitly, where the shorter overload sends a bare "power on". The values go
// out as plain decimals in the caller's unit, without a range check.
EError PowerOnLine(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u power on vdd=%u vpu=%u vled=%u", target, vdd, vpu, vled);
    return buffer.Finish(line);
}

EError PowerOnLine(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                   std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u power on vdd=%u vpu=%u vled=%u vddtx=%u", target, vdd, vpu, vled, vddtx);
    return buffer.Finish(line);
}

EError PowerOffLine(uint16_t target, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u power off", target);
    return buffer.Finish(line);
}

// Level and output have separate error codes. The level is checked first, so when both are wrong
// the caller sees the level error.
EError ResetPinLine(uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output, std::string* line) {
    const char* levelText = level == ePulseLevelLow ? "low" : level == ePulseLevelHigh ? "high" : nullptr;
    if (!levelText) return Refuse(EErrorInvalidEPulseLevelValue, line);
    const char* outputText = output == ePinOutputPushPull    ? "push-pull"
                             : output == ePinOutputOpenDrain ? "open-drain"
                                                             : nullptr;
    if (!outputText) return Refuse(EErrorInvalidEPinOutputValue, line);
    LineBuffer buffer;
    buffer.Append("target=%u asic reset level=%s output=%s time=%u", target, levelText, outputText, time);
    return buffer.Finish(line);
}

EError MeasureLine(uint16_t target, const char* what, std::string* line) {
    if (!what) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("target=%u measure %s", target, what);
    return buffer.Finish(line);
}

EError AttentionPeriodCommand(uint32_t kind, uint16_t registerAddress, EAttention attention,
                              std::string* command) {
    // "high,low" names no single edge to time.
    if (attention >= eAttentionHighLow) return Refuse(EErrorInvalidParameter, command);
    const char* text = AttentionText(attention);
    LineBuffer buffer;
    switch (kind) {
        case 2:
            // The width is a minimum that depends on the kind: register 0x12 is written as 12 for
            // kind 2 and as 0012 for the kinds below. The command has no target= prefix.
            buffer.Append("attnPeriod wr=%02x attn-assert=%s", registerAddress, text);
            break;
        case 3:
        case 4:
        case 5:
        case 11:
            buffer.Append("attnPeriod wr=%04x attn-assert=%s", registerAddress, text);
            break;
        default:
            return Refuse(EErrorInvalidParameter, command);
    }
    return buffer.Finish(command);
}

// The timeout sent is nine tenths of the caller's, rounded down: 1000 gives 900 and 15 gives 13.
// The product is taken in 64 bits because, for example, 600000000 * 9 does not fit in 32.
EError ReportPeriodCommand(uint32_t command, uint32_t timeoutMs, std::string* text) {
    LineBuffer buffer;
    buffer.Append("reportPeriod command=%02x", command);
    // The bridge gives up a little before the engine does, so its answer still arrives.
    if (timeoutMs != kNoTimeLimit)
        buffer.Append(" timeout=%d", static_cast<int>(static_cast<uint64_t>(timeoutMs) * 9 / 10));
    return buffer.Finish(text);
}

// ---- options and pins --------------------------------------------------------

EError SetOptionLine(const char* name, const char* value, std::string* line) {
    // Both texts come from the caller and are checked before formatting, so a bad one refuses the
    // whole line and no characters are silently dropped.
    if (!SafeOptionName(name) || !SafeOptionValue(value)) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("set %s=%s", name, value);
    return buffer.Finish(line);
}

// A number printed with %u cannot hold a separator or control character, so only the name needs
// checking.
EError SetOptionLine(const char* name, uint32_t value, std::string* line) {
    if (!SafeOptionName(name)) return Refuse(EErrorInvalidParameter, line);
    LineBuffer buffer;
    buffer.Append("set %s=%u", name, value);
    return buffer.Finish(line);
}

// All seven masks are always written, zero ones as 00000000, with eight digits each so that every
// bit position has a fixed place.
EError GpioConfigureLine(uint16_t target, const GpioConfig& config, std::string* line) {
    LineBuffer buffer;
    buffer.Append(
        "target=%u gpio config setModeOutput=%08x setModeInput=%08x setModeIdle=%08x pp=%08x od=%08x pu=%08x "
        "pd=%08x",
        target, config.setModeOutput, config.setModeInput, config.setModeIdle, config.pushPull,
        config.openDrain, config.pullUp, config.pullDown);
    return buffer.Finish(line);
}

EError GpioWriteLine(uint16_t target, uint32_t mask, uint32_t value, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u gpio mask=%08x value=%08x", target, mask, value);
    return buffer.Finish(line);
}

// The same command word as GpioWriteLine; only the absence of mask and value makes it a read.
EError GpioReadLine(uint16_t target, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u gpio", target);
    return buffer.Finish(line);
}

EError RmiBackdoorLine(uint16_t target, bool enter, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u", target);
    buffer.Append(" set rmiBackdoor=");
    // This is the one format here with its own line break, so the returned string ends in a
    // newline and code that adds a terminator has to allow for that.
    buffer.Append("%s\n", enter ? "enter" : "exit");
    return buffer.Finish(line);
}

// ---- packets -----------------------------------------------------------------

EError MepTxLine(uint16_t target, const TMepPacket& packet, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u mep tx=", target);
    // The header byte decides how much is sent, so bytes beyond that length are ignored: header
    // 0x03 sends four bytes, or eight digits.
    buffer.AppendHex(packet.bytes, MepPacketLength(packet.bytes[0]));
    return buffer.Finish(line);
}

EError Ps2TxLine(uint16_t target, const uint8_t* bytes, uint32_t count, std::string* line) {
    // A null pointer is accepted only with count 0, which gives a line ending in "tx=" with no
    // digits.
    if (!bytes && count != 0) return Refuse(EErrorNullData, line);
    LineBuffer buffer;
    buffer.Append("target=%u ps2 tx=", target);
    buffer.AppendHex(bytes, count);
    return buffer.Finish(line);
}

EError Ps2InhibitLine(uint16_t target, bool inhibit, std::string* line) {
    LineBuffer buffer;
    buffer.Append("target=%u ps2 inhibit=%s", target, YesNo(inhibit));
    return buffer.Finish(line);
}

EError PacketTxLine(uint16_t target, const char* packetWord, const uint8_t* bytes, uint32_t count,
                    uint32_t parityMask, std::string* line) {
    // A null word is reported as a target that is not configured. This comes before the data
    // check, so it wins when both are null.
    if (!packetWord) return Refuse(EErrorTargetNotConfigured, line);
    if (!bytes && count != 0) return Refuse(EErrorNullData, line);
    LineBuffer buffer;
    buffer.Append("target=%u %s tx=", target, packetWord);
    buffer.AppendHex(bytes, count);
    // kNoParityMask leaves the word out. The mask is printed in decimal, unlike the GPIO masks:
    // 0x10 becomes parityFail=16.
    if (parityMask != kNoParityMask) buffer.Append(" parityFail=%u", parityMask);
    return buffer.Finish(line);
}

}  // namespace command_lines
