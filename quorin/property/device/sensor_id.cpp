// The sensor id: an F34 command that reports which sensor is fitted, given
// the pin and pull-up masks.
#include <string>

#include "platform/threads/clock.h"
#include "quorin/property/device/function_lookup.h"
#include "quorin/property/property.h"
#include "quorin/property/value_text.h"
#include "quorin/results.h"
#include "quorin/rmi4/bootloader_routines.h"
#include "quorin/rmi4/function_map.h"

namespace quorin {

namespace {

constexpr uint8_t kSensorIdCommand = 8;
constexpr uint8_t kV2SensorIdCommand = 0x06;
constexpr uint32_t kV2CommandWaitMs = 100;
// The older bootloaders take the command asynchronously: the result is in
// the data registers only once the command bits are clear.
constexpr uint32_t kCommandCompletionMs = 200;

}  // namespace

Result SensorID::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f34 = nullptr;
    const Result check = CheckDeviceAndFunction(device, functionMap, kF34, &f34);
    if (!check.ok()) return check;
    // Puts the text in brackets after the result's message. Most callers pass valueText itself,
    // which works because the new string is complete before it is assigned: an old text "x" ends
    // up as "message (x)".
    auto fail = [this](Result result, const std::string& text) {
        valueText = std::string(result.message) + " (" + text + ")";
        retrieved = false;
        return result;
    };
    // Each mask is sent lowest byte first: a pinMask of 0x1234 becomes 0x34, 0x12.
    uint8_t masks[4] = {static_cast<uint8_t>(pinMask), static_cast<uint8_t>(pinMask >> 8),
                        static_cast<uint8_t>(pullupMask), static_cast<uint8_t>(pullupMask >> 8)};
    uint8_t answer[6] = {};
    // Only the branch for versions 0 and 1 uses these routines. From version 2 on the command is
    // written and checked directly.
    auto routines = createRmiHelper(device, functionMap);
    if (f34->version >= 2) {
        // The command code is at index 5 and the four mask bytes follow it, so command and input
        // go out in a single transfer.
        uint8_t command[10] = {0x01, 0x00, 0x00, 0x00, 0x00, kV2SensorIdCommand, masks[0], masks[1], masks[2], masks[3]};
        Result result = WriteRegisters(device, static_cast<uint16_t>(f34->dataBase + 1), command, 10);
        if (!result.ok()) return fail(result, valueText);
        // A fixed wait, after which the pending byte is read once and not polled: a command that
        // takes longer ends as "flash command is pending".
        platform::Sleep(kV2CommandWaitMs);
        uint8_t pending = 0;
        result = ReadRegisters(device, static_cast<uint16_t>(f34->dataBase + 4), &pending, 1);
        if (!result.ok()) return fail(result, valueText);
        // The command was not taken: whatever the data registers hold is not a sensor id.
        if (pending != 0) return fail(quorin::results::kPropertyNotRetrieved, "flash command is pending");
        uint8_t status = 0;
        result = ReadRegisters(device, f34->dataBase, &status, 1);
        if (!result.ok()) return fail(result, valueText);
        // Only the low five bits count as an error: 0x80 passes, 0x83 fails with status 3. This
        // must come before the answer is read, so that a failed command yields no id.
        if (status & 0x1F)
            return fail(quorin::results::kPropertyNotRetrieved,
                        std::string("flash status: ") + FlashStatusName(static_cast<uint8_t>(status & 0x1F)));
        result = ReadRegisters(device, static_cast<uint16_t>(f34->dataBase + 5), answer, 6);
        if (!result.ok()) return fail(result, valueText);
    } else {
        // The masks are written to the same address the answer is later read from, so that read
        // must wait until the command is done.
        const uint16_t address = static_cast<uint16_t>(f34->dataBase + (f34->version == 0 ? 2 : 1));
        Result result = WriteRegisters(device, address, masks, 4);
        if (!result.ok()) return fail(result, valueText);
        // The masks are the command's input and must be in place before it is issued.
        result = routines->writeFlashCommand(kSensorIdCommand);
        if (!result.ok()) return fail(result, valueText);
        result = routines->waitForFlashCommand(kCommandCompletionMs);
        if (!result.ok()) return fail(result, valueText);
        result = ReadRegisters(device, address, answer, 6);
        if (!result.ok()) return fail(result, valueText);
    }
    // Only the last two of the six bytes form the id, lowest first: 0x02, 0x01 give 0x0102. Both
    // branches fill answer in this arrangement.
    value = answer[4] | answer[5] << 8;
    return Succeeded(*this, Hex4(static_cast<uint32_t>(value)));
}

}  // namespace quorin
