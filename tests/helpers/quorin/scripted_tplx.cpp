// A device library that records every call the reader's devices make, for
// checking their exact call sequences. The test loads the same file by path
// to script it (results per function, the bus address that answers) and to
// read the log; the loader hands both the same instance.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "kelvo/exports/functions.h"
#include "tplx/tplx_api.h"

namespace {

// One instance backs the whole library: the ScriptedTplx_ exports change its settings, Record and
// Transfer consult them, and the log gains one line for each recorded call. The initialisers
// double as the state after ScriptedTplx_Reset, which assigns a fresh Script over the old one.
struct Script {
    std::vector<std::string> log;
    std::map<std::string, int> results;  // by function name; 0 when absent
    // Compared as an int with the 16-bit bus argument, so -1 equals no bus value and every
    // transfer fails.
    int answeringAddress = 0x2C;         // -1: nothing answers
    bool createGivesHandle = true;
    // Only its address is used, as the opaque handle. A reset assigns into the same object, so
    // handles given out earlier keep their value.
    char handleTarget = 0;
};

Script& TheScript() {
    static Script script;
    return script;
}

// Logs the name and its numbers, then returns the scripted result. Record("Tplx_PowerOff", 1, 100)
// logs "Tplx_PowerOff 1,100"; without numbers the line is the name alone. Logging comes first, so
// calls scripted to fail appear too.
template <typename... Numbers>
EError Record(const char* name, Numbers... numbers) {
    std::string line = name;
    const char* separator = " ";
    // Enums and integers of different widths are widened to one type; naming the list's type keeps
    // an empty pack valid.
    for (const long long number : std::initializer_list<long long>{static_cast<long long>(numbers)...}) {
        line += separator + std::to_string(number);
        separator = ",";
    }
    TheScript().log.push_back(line);
    // find instead of operator[], so looking up an unscripted function adds no entry.
    const auto found = TheScript().results.find(name);
    return static_cast<EError>(found == TheScript().results.end() ? 0 : found->second);
}

TplxHandle Handle() { return reinterpret_cast<TplxHandle>(&TheScript().handleTarget); }

// A register transfer: fails unless the bus address answers.
EError Transfer(const char* name, uint16_t bus, uint16_t reg, uint8_t* data, uint32_t count, uint32_t* done,
                uint32_t timeoutMs) {
    // Only writes show their bytes, since a read's buffer holds no answer yet at this point.
    std::string bytes;
    if (std::strcmp(name, "Tplx_WriteRegister8Data") == 0) {
        for (uint32_t i = 0; i < count; ++i) bytes += (i ? "," : "") + std::to_string(data[i]);
    }
    EError rc = Record(name, bus, reg, count, timeoutMs);
    // Record has just appended this call's line, so back() is that line. Writing 1 and 2 to
    // register 22 on bus 44 with 1000 ms gives "Tplx_WriteRegister8Data 44,22,2,1000 [1,2]".
    if (!bytes.empty()) TheScript().log.back() += " [" + bytes + "]";
    // The address check replaces only a success, so a scripted error keeps its own code.
    if (rc == 0 && static_cast<int>(bus) != TheScript().answeringAddress) rc = static_cast<EError>(505);
    if (rc == 0 && std::strcmp(name, "Tplx_ReadRegister8Data") == 0) {
        // Filler for ordinary registers. The special answers below test the low byte, so they hold
        // on each page (0x02E9 as well as 0x00E9), but only for the exact count.
        std::memset(data, 0x5A, count);
        // As an RMI4 module just powered: page 0, and F01 first in its PDT.
        if ((reg & 0xFF) == 0xFF && count == 1) data[0] = 0x00;
        if ((reg & 0xFF) == 0xE9 && count == 6) std::memcpy(data, "\x00\x15\x16\x18\x01\x01", 6);
    }
    // A transfer is reported as whole or as nothing, never as partial.
    if (done) *done = rc == 0 ? count : 0;
    return rc;
}

}  // namespace

extern "C" {

// Script control.
TPLX_EXPORT void ScriptedTplx_Reset() { TheScript() = Script{}; }
// Stays in force for each later call of that function until it is set again or the script is
// reset.
TPLX_EXPORT void ScriptedTplx_SetResult(const char* name, int result) { TheScript().results[name] = result; }
TPLX_EXPORT void ScriptedTplx_SetAnsweringAddress(int address) { TheScript().answeringAddress = address; }
TPLX_EXPORT void ScriptedTplx_SetCreateGivesHandle(bool gives) { TheScript().createGivesHandle = gives; }
TPLX_EXPORT int ScriptedTplx_LogSize() { return static_cast<int>(TheScript().log.size()); }
// The pointer leads into the log itself, so copy the text before the next recorded call or a
// reset. An index out of range gives an empty string.
TPLX_EXPORT const char* ScriptedTplx_LogLine(int index) {
    const auto& log = TheScript().log;
    return index >= 0 && index < static_cast<int>(log.size()) ? log[index].c_str() : "";
}

// The functions the devices call.
TPLX_EXPORT EError Tplx_CreateByTplxType(uint32_t type, TplxHandle* out) {
    // Like the HID library, the out handle is left alone when no device is found.
    const EError rc = Record("Tplx_CreateByTplxType", type);
    // Independent of the scripted result: a test can have an error with a handle, or a success
    // without one.
    if (TheScript().createGivesHandle && out) *out = Handle();
    return rc;
}
// The void functions drop Record's result, so scripting one for them changes nothing.
TPLX_EXPORT void Tplx_Destroy(TplxHandle) { Record("Tplx_Destroy"); }
TPLX_EXPORT EError Tplx_Connect(TplxHandle) { return Record("Tplx_Connect"); }
TPLX_EXPORT void Tplx_Disconnect(TplxHandle) { Record("Tplx_Disconnect"); }
TPLX_EXPORT EError Tplx_Deconfig(TplxHandle, uint16_t target, uint32_t timeoutMs) {
    return Record("Tplx_Deconfig", target, timeoutMs);
}
TPLX_EXPORT EError Tplx_ConfigI2CRegEx2(TplxHandle, uint16_t target, ERmiAddress address, EPullups pullups,
                                        EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                                        uint32_t timeoutMs) {
    return Record("Tplx_ConfigI2CRegEx2", target, address, pullups, attentionPullups, speed, attention, timeoutMs);
}
TPLX_EXPORT EError Tplx_ConfigHidOverI2C(TplxHandle, uint16_t target, ERmiAddress address, EPullups pullups,
                                         EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                                         uint32_t timeoutMs) {
    return Record("Tplx_ConfigHidOverI2C", target, address, pullups, attentionPullups, speed, attention, timeoutMs);
}
TPLX_EXPORT EError Tplx_ConfigHidOverUsb(TplxHandle, EAttention attention, uint32_t timeoutMs) {
    return Record("Tplx_ConfigHidOverUsb", attention, timeoutMs);
}
TPLX_EXPORT EError Tplx_PowerOnEx(TplxHandle, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled,
                                  uint32_t vddtx, uint32_t timeoutMs) {
    return Record("Tplx_PowerOnEx", target, vdd, vpu, vled, vddtx, timeoutMs);
}
TPLX_EXPORT EError Tplx_PowerOff(TplxHandle, uint16_t target, uint32_t timeoutMs) {
    return Record("Tplx_PowerOff", target, timeoutMs);
}
TPLX_EXPORT EError Tplx_SetTargetOptionAsUInteger32(TplxHandle, uint16_t target, int id, uint32_t value,
                                                    uint32_t timeoutMs) {
    return Record("Tplx_SetTargetOptionAsUInteger32", target, id, value, timeoutMs);
}
// The unnamed target is not logged, so the line's numbers start with the bus address.
TPLX_EXPORT EError Tplx_ReadRegister8Data(TplxHandle, uint16_t, uint16_t bus, uint16_t reg, uint8_t* data,
                                          uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    return Transfer("Tplx_ReadRegister8Data", bus, reg, data, count, read, timeoutMs);
}
TPLX_EXPORT EError Tplx_WriteRegister8Data(TplxHandle, uint16_t, uint16_t bus, uint16_t reg, uint8_t* data,
                                           uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    return Transfer("Tplx_WriteRegister8Data", bus, reg, data, count, written, timeoutMs);
}
// A scripted error returns before any output is written. On success type and info may be null, but
// vendorId, productId and version must point somewhere. The vendor id 0x106CB cut to 16 bits would
// read 0x06CB, which shows whether a caller narrows it.
TPLX_EXPORT EError Tplx_GetControllerInfoHid(TplxHandle, uint16_t* type, uint32_t*, uint32_t*, uint32_t*,
                                             uint32_t*, char* info, uint32_t*, uint32_t*, uint32_t* vendorId,
                                             uint32_t* productId, uint32_t* version) {
    const EError rc = Record("Tplx_GetControllerInfoHid");
    if (rc != 0) return rc;
    if (type) *type = 0xFFFF;
    if (info) std::snprintf(info, 512, "scripted");
    *vendorId = 0x106CB;  // wider than 16 bits on purpose
    *productId = 0x7A13;
    *version = 0x0321;
    return rc;
}

}  // extern "C"
