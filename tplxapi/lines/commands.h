#pragma once

// The bridge command lines of bus configuration, power, measurement, pins,
// options and packets, built as text without a stream so every line can be
// checked byte for byte. Each builder answers 0 and the line, or an error code
// and no line: a value the bridge cannot take, or a line that would not fit the
// bridge's 256-byte line buffer (45), is refused before anything is sent.

#include <cstddef>
#include <cstdint>
#include <string>

#include "tplx/tplx_bus.h"
#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"

namespace command_lines {

// A line and its terminating NUL must fit this.
inline constexpr size_t kLineBufferSize = 256;

// What the lines depend on in the bridge's cached identify record.
struct BridgeFacts {
    uint32_t type = 0;
    uint32_t firmwareMajor = 0;
    uint32_t firmwareMinor = 0;
};
// All zero for a missing record (a bridge not identified yet).
BridgeFacts FactsOf(const tIdentify* record);

// " attnType=line" goes out to bridges of type 16 and 17 while the engine's
// attention-type-line switch is 1.
bool UsesAttentionTypeLine(const BridgeFacts& bridge, uint32_t attentionTypeSwitch);
// " base64=yes" goes out to bridges of type 18 with firmware 1.25 or later.
bool TakesBase64(const BridgeFacts& bridge);
// Type 16 and 17 bridges with firmware 1.4 to 1.10 lose register writes past sixty registers.
bool HasSixtyRegisterLimit(const BridgeFacts& bridge);
// The SPI pull-up parameter: "pullups" on type 16 and 17 bridges below firmware 1.23, else "pull-ups".
const char* SpiPullupWord(const BridgeFacts& bridge);

// " attn=" texts; nullptr above 3.
const char* AttentionText(EAttention attention);
// " pull-ups=": 0 "yes", anything else "no".
const char* PullupsText(EPullups pullups);
inline const char* YesNo(bool value) {
    return value ? "yes" : "no";
}

// MEP packet length from its header byte: 1 when bit 3 is set, else (header & 7) + 1.
uint32_t MepPacketLength(uint8_t header);

// ---- configuration ----------------------------------------------------------

struct I2cConfig {
    uint16_t target = 0;
    EPullups pullups = ePullupsOn;
    EPullups attentionPullups = ePullupsNotGiven;  // 2 leaves " attnPull-ups=" out
    uint32_t speed = 0;
    EAttention attention = eAttentionNone;
    bool attentionTypeLine = false;  // " attnType=line"
    bool base64 = false;             // " base64=yes"
};
// "target=%d config rmi pl=i2c pull-ups=%s[ attnPull-ups=%s] speed=%d attn=%s[ attnType=line][ base64=yes]"
// (also the HID-over-I2C configuration).
EError I2cConfigLine(const I2cConfig& config, std::string* line);

// "target=%d config rmi pl=smbus pull-ups=%s speed=%d[ host-addr=%0.2x]": the host address
// masked to 7 bits, left out when it is 0xFFFF.
inline constexpr uint16_t kNoHostAddress = 0xFFFF;
EError SmbusConfigLine(uint16_t target, EPullups pullups, uint32_t speed, uint16_t hostAddress,
                       std::string* line);

// "target=%d config rmi pl=native attn=%s"
EError NativeConfigLine(uint16_t target, EAttention attention, std::string* line);

struct SpiConfig {
    uint16_t target = 0;
    const char* pullupWord = "pull-ups";
    bool pullups = false;
    uint32_t spiMode = 0;
    uint32_t byteDelay = 0;
    uint32_t bitRate = 0;
    EAttention attention = eAttentionNone;
    bool slaveSelectHigh = false;  // " ssActive=high", else "low"
    bool slave = false;            // " mode=slave", else "master"
    bool base64 = false;
};
// "target=%d config rmi pl=spi %s=%s spiMode=%d byteDelay=%d bitRate=%d attn=%s ssActive=%s mode=%s[
// base64=yes]"
EError SpiConfigLine(const SpiConfig& config, std::string* line);

// "target=%d config ps2 pl=ps2 resendEnable=%s"
EError Ps2ConfigLine(uint16_t target, bool resendEnable, std::string* line);
// "target=%d config rmi pl=ps2 resendEnable=%s turbo=%s[ base64=yes]"
EError RmiOverPs2ConfigLine(uint16_t target, bool resendEnable, bool turbo, bool base64, std::string* line);
// "target=%d config mep pl=m3w[ pull-ups=yes]"
EError Mep3WConfigLine(uint16_t target, bool pullups, std::string* line);
// "target=%d config mep pl=i2c pull-ups=%s speed=%d attn=%s map=%d:%0.2x"
EError MepI2cSlaveOnlyConfigLine(uint16_t target, bool pullups, uint32_t speed, EAttention attention,
                                 TMepToI2CAddr map, std::string* line);
// "target=%d config mep pl=i2c[ pull-ups=yes] mode=master-slave host-addr=%0.2x map=%d:%0.2x", the host
// address masked to 8 bits.
EError MepI2cMasterSlaveConfigLine(uint16_t target, bool pullups, uint32_t hostAddress, TMepToI2CAddr map,
                                   std::string* line);
// "target=%d config quad pl=quad[ pull-ups=yes]"
EError QuadConfigLine(uint16_t target, bool pullups, std::string* line);
// "target=%d config acw pl=acw " (the bridge expects the trailing blank).
EError AcwConfigLine(uint16_t target, std::string* line);
// "target=%d config debug pl=i2c[ speed=%d]", the speed left out when 0.
EError DebugServerConfigLine(uint16_t target, uint32_t speed, std::string* line);
// "target=%d config none"
EError DeconfigLine(uint16_t target, std::string* line);

// ---- power, measurement, reset ---------------------------------------------

// "target=%d power on"
EError PowerOnLine(uint16_t target, std::string* line);
// "target=%d power on vdd=%d vpu=%d vled=%d"
EError PowerOnLine(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, std::string* line);
// "target=%d power on vdd=%d vpu=%d vled=%d vddtx=%d"
EError PowerOnLine(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                   std::string* line);
// "target=%d power off"
EError PowerOffLine(uint16_t target, std::string* line);
// "target=%d asic reset level=%s output=%s time=%u"; 59 for a level, 60 for an output above 1.
EError ResetPinLine(uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output, std::string* line);
// "target=%d measure %s"
EError MeasureLine(uint16_t target, const char* what, std::string* line);

// The measure command of an attention period by engine transaction kind: kind 2
// "attnPeriod wr=%0.2x attn-assert=%s", kinds 3, 4, 5 and 11 "attnPeriod wr=%0.4x attn-assert=%s".
// 45 for attention 3 and above and for every other kind (SMBus has its own form below).
EError AttentionPeriodCommand(uint32_t kind, uint16_t registerAddress, EAttention attention,
                              std::string* command);
// The SMBus form: "reportPeriod command=%0.2x", with " timeout=%d" at 0.9 times a limited time-out.
EError ReportPeriodCommand(uint32_t command, uint32_t timeoutMs, std::string* text);

inline constexpr const char* kCalibrateLine = "calibrate";
inline constexpr const char* kResetLine = "reset";

// ---- options and pins --------------------------------------------------------

// "set %s=%s". The name and value are caller text: a control character anywhere,
// or a blank or '=' in the name (or an empty name), could start another parameter
// or another line, and is refused with 45.
EError SetOptionLine(const char* name, const char* value, std::string* line);
// "set %s=%u"
EError SetOptionLine(const char* name, uint32_t value, std::string* line);

struct GpioConfig {
    uint32_t setModeOutput = 0;
    uint32_t setModeInput = 0;
    uint32_t setModeIdle = 0;
    uint32_t pushPull = 0;
    uint32_t openDrain = 0;
    uint32_t pullUp = 0;
    uint32_t pullDown = 0;
};
// "target=%u gpio config setModeOutput=%08x setModeInput=%08x setModeIdle=%08x pp=%08x od=%08x pu=%08x
// pd=%08x"
EError GpioConfigureLine(uint16_t target, const GpioConfig& config, std::string* line);
// "target=%u gpio mask=%08x value=%08x"
EError GpioWriteLine(uint16_t target, uint32_t mask, uint32_t value, std::string* line);
// "target=%u gpio"
EError GpioReadLine(uint16_t target, std::string* line);
// "target=%d set rmiBackdoor=enter\n" or "...exit\n" (the line carries its own line feed).
EError RmiBackdoorLine(uint16_t target, bool enter, std::string* line);

// ---- packets -----------------------------------------------------------------

// "target=%d mep tx=" + the packet's bytes, as many as its header says.
EError MepTxLine(uint16_t target, const TMepPacket& packet, std::string* line);
// "target=%d ps2 tx=" + the bytes.
EError Ps2TxLine(uint16_t target, const uint8_t* bytes, uint32_t count, std::string* line);
// "target=%d ps2 inhibit=%s"
EError Ps2InhibitLine(uint16_t target, bool inhibit, std::string* line);
// "target=%d %s tx=" + the bytes + [" parityFail=%u" when the mask is not all ones].
inline constexpr uint32_t kNoParityMask = 0xFFFFFFFFu;
EError PacketTxLine(uint16_t target, const char* packetWord, const uint8_t* bytes, uint32_t count,
                    uint32_t parityMask, std::string* line);

}  // namespace command_lines
