/*
 * Collects a protocol's settings as name=value pairs and turns them into one text line for the
 * bridge. The pair setters, called directly or through a numeric id, end in SetConfigurationValue,
 * which checks the text and stores it. Nothing is sent until Configure lets the derived class add
 * its pairs, builds the line and hands it to SendConfigLine. The pairs stay after sending, so
 * another Configure repeats them unless ClearConfiguration has run in between.
 */
#include "tplxapi/model/protocol.h"

#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/model/target.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/engine/request_constants.h"

namespace {

constexpr const char* kConfigLineTooLongText = "The configuration line does not fit the bridge's line buffer";

// The ids of the numeric SetConfigurationParameter.
enum ConfigurationId : uint32_t {
    kByteDelay = 0,
    kSpiMode = 1,
    kPullups = 2,
    kSpeed = 3,
    kAttention = 4,
    kSsActive = 5,
    kKeyName = 6,
    kTimeout = 7,
    kBitRate = 8,
    // Id 9 has no entry, so the numeric setter refuses it with EErrorInvalidParameter.
    kMode = 10,
    kPostResetDelay = 11,
};

// A word's position in these tables is the number a caller passes, so reordering one changes what
// existing callers send. The counts given to SetWord below must match the table lengths.
const char* const kModeWords[] = {"master", "slave"};
const char* const kKeyNameWords[] = {"a1", "cob", "spa1", "fpga"};
const char* const kSsActiveWords[] = {"high", "low"};
const char* const kAttentionWords[] = {"none", "low", "high", "high,low"};
const char* const kPullupWords[] = {"yes", "no"};

// A character that would end a field or the line on the bridge's side.
bool BreaksField(char c) {
    // NUL counts too because the line is sent through c_str(), where an embedded NUL would cut it
    // short. A comma is allowed, as "high,low" needs it.
    return c == ' ' || c == '=' || c == '\r' || c == '\n' || c == '\0';
}

}  // namespace

// ---- CTplxProtocolBase ------------------------------------------------------------

CTplxProtocolBase::CTplxProtocolBase(uint32_t type, ITplxTarget* target, uint32_t timeoutMs)
    : type_(type),
      target_(target),
      targetIndex_(target ? target->GetTargetIndex() : 0),
      timeoutMs_(timeoutMs) {}

// The owner releases a protocol by deleting it.
void CTplxProtocolBase::Destroy() {}

uint32_t CTplxProtocolBase::GetType() {
    return type_;
}

ITplxTarget* CTplxProtocolBase::GetTarget() {
    return target_;
}

uint16_t CTplxProtocolBase::GetTargetIndex() {
    // Read from the target once, at construction, and 0 when there was no target.
    return targetIndex_;
}

// ---- CTplxStreamBasedProtocol -----------------------------------------------------

CTplxStreamBasedProtocol::CTplxStreamBasedProtocol(CAPI* engine, ITplxTarget* target, uint32_t type,
                                                   const char* keyword, const char* busName,
                                                   uint32_t timeoutMs)
    : CTplxProtocolBase(type, target, timeoutMs), engine_(engine), keyword_(keyword), busName_(busName) {}

EError CTplxStreamBasedProtocol::ClearConfiguration() {
    // The time-out set through id 7 is not a pair and keeps its value.
    configuration_.clear();
    return ESuccess;
}

std::string CTplxStreamBasedProtocol::ConfigurationLine() const {
    // With target index 1, keyword "rmi", bus "i2c" and a speed of 400 this gives "target=1 config
    // rmi pl=i2c speed=400". The pairs follow in the order in which they were first set.
    std::string line = "target=" + std::to_string(targetIndex_) + " config " + keyword_ + " pl=" + busName_;
    for (const Pair& pair : configuration_) {
        line += ' ';
        line += pair.first;
        line += '=';
        line += pair.second;
    }
    line += '\n';
    return line;
}

EError CTplxStreamBasedProtocol::SendConfigLine(const std::string& line) {
    if (!engine_) return EErrorInvalidParameter;
    if (!FitsLineBuffer(line)) {
        engine_->SetLastError(EErrorApplicationBufferOverflow, kConfigLineTooLongText);
        return EErrorApplicationBufferOverflow;
    }
    // The engine's own configuration lines wait for a config element; a bridge
    // may answer these the same way or with a bare ok, and both mean done.
    return engine_->SendCmdAndGetResponse(nullptr, kRequestFlags, line.c_str(), kTamarindConfig, timeoutMs_);
}

EError CTplxStreamBasedProtocol::Configure() {
    try {
        // Has to run before the line is built, since it may add pairs; if it fails, nothing is
        // sent.
        const EError rc = BeforeConfigure();
        if (rc != ESuccess) return rc;
        return SendConfigLine(ConfigurationLine());
    } catch (const std::bad_alloc&) {
        // Building the strings can throw, and the caller gets an error code instead of an
        // exception.
        return EErrorNotEnoughMem;
    }
}

EError CTplxStreamBasedProtocol::Deconfigure() {
    try {
        // Leaves the stored pairs alone, so a later Configure sends the same settings again.
        return SendConfigLine("target=" + std::to_string(targetIndex_) + " config none\n");
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
}

EError CTplxStreamBasedProtocol::SetConfigurationParameter(uint32_t id, bool value) {
    if (id != kPullups) return EErrorInvalidParameterType;
    // Inverted because "yes" is word 0 in the table: true becomes 0 and false becomes 1.
    return SetPullups(value ? 0 : 1);
}

EError CTplxStreamBasedProtocol::SetConfigurationParameter(uint32_t id, uint32_t value) {
    switch (id) {
        case kByteDelay:
            return SetNumber("byteDelay", value);
        case kSpiMode:
            return SetNumber("spiMode", value);
        case kPullups:
            return SetPullups(value);
        case kSpeed:
            // The pair's name comes from a member, so a derived class can rename it.
            return SetNumber(speedWord_.c_str(), value);
        case kAttention:
            return SetAttention(value);
        case kSsActive:
            return SetSsActive(value);
        case kKeyName:
            return SetKeyName(value);
        case kTimeout:
            // Only stored here, for use as the time-out of the next configuration line; it is not
            // part of the line.
            timeoutMs_ = value;
            return ESuccess;
        case kBitRate:
            return SetNumber("bitRate", value);
        case kMode:
            return SetMode(value);
        case kPostResetDelay:
            return SetNumber("postResetDelay", value);
        default:
            return EErrorInvalidParameter;
    }
}

// The base knows no options; a protocol that has some overrides the overload it needs.
EError CTplxStreamBasedProtocol::SetOption(uint32_t, uint32_t, uint32_t) {
    return EErrorInvalidParameter;
}
EError CTplxStreamBasedProtocol::SetOption(uint32_t, const char*, uint32_t) {
    return EErrorInvalidParameter;
}
EError CTplxStreamBasedProtocol::GetOption(uint32_t, uint32_t&, uint32_t) {
    return EErrorInvalidParameter;
}
EError CTplxStreamBasedProtocol::GetOption(uint32_t, const char*&, uint32_t) {
    return EErrorInvalidParameter;
}

EError CTplxStreamBasedProtocol::SetMode(uint32_t value) {
    return SetWord("mode", kModeWords, 2, value, EErrorInvalidESlaveSelectValue);
}
EError CTplxStreamBasedProtocol::SetKeyName(uint32_t value) {
    return SetWord("keyName", kKeyNameWords, 4, value, EErrorInvalidESlaveSelectValue);
}
EError CTplxStreamBasedProtocol::SetSsActive(uint32_t value) {
    return SetWord("ssActive", kSsActiveWords, 2, value, EErrorInvalidESlaveSelectValue);
}
EError CTplxStreamBasedProtocol::SetAttention(uint32_t value) {
    const EError rc = SetWord("attn", kAttentionWords, 4, value, EErrorInvalidParameterValue);
    // Recorded only once the pair is stored, so the two agree: 3 stores "high,low" and mode 3,
    // while 4 is refused and changes neither.
    if (rc == ESuccess) attentionMode_ = value;
    return rc;
}
EError CTplxStreamBasedProtocol::SetPullups(uint32_t value) {
    return SetWord("pull-ups", kPullupWords, 2, value, EErrorInvalidEPullupsValue);
}

EError CTplxStreamBasedProtocol::SetNumber(const char* name, uint32_t value) {
    return SetConfigurationValue(name, std::to_string(value));
}

EError CTplxStreamBasedProtocol::SetWord(const char* name, const char* const* words, uint32_t count,
                                         uint32_t value, EError refusal) {
    // Guards the table access below; the value is unsigned, so the upper bound is enough.
    if (value >= count) return refusal;
    return SetConfigurationValue(name, words[value]);
}

EError CTplxStreamBasedProtocol::SetConfigurationValue(const std::string& name, const std::string& value) {
    if (name.empty()) return EErrorInvalidParameterValue;
    for (char c : name) {
        if (BreaksField(c)) return EErrorInvalidParameterValue;
    }
    // An empty value passes this test, unlike an empty name, and goes out as "name=".
    for (char c : value) {
        if (BreaksField(c)) return EErrorInvalidParameterValue;
    }
    try {
        bool found = false;
        for (Pair& pair : configuration_) {
            if (pair.first == name) {
                // Replacing in place keeps the pair's position in the line.
                pair.second = value;
                found = true;
            }
        }
        if (!found) configuration_.emplace_back(name, value);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

bool CTplxStreamBasedProtocol::FindConfigurationValue(const std::string& name, std::string* value) const {
    for (const Pair& pair : configuration_) {
        if (pair.first == name) {
            // A null pointer just asks whether the pair exists.
            if (value) *value = pair.second;
            return true;
        }
    }
    return false;
}
