// The sensor ID: the bootloader reads the ID pins chosen by the pin mask, with
// the pull-ups of the pull-up mask, and answers the id in the block data.
#include "rovindel/flash/reflash_funcs.h"

namespace rovindel {

namespace {

constexpr uint8_t kReadSensorId = 8;
constexpr uint32_t kAnswerBytes = 6;

}  // namespace

uint32_t ReflashFuncs::SensorIdStep(uint16_t pinMask, uint16_t pullUpMask, unsigned* id) {
    const uint8_t masks[4] = {static_cast<uint8_t>(pinMask), static_cast<uint8_t>(pinMask >> 8),
                              static_cast<uint8_t>(pullUpMask), static_cast<uint8_t>(pullUpMask >> 8)};
    RecordTplxError(errors, WriteRegister(registers.blockData, masks, sizeof masks),
                    "Function : %s\nWrite SensorID Mask(0x%X) \n\tdata:0x%X \n\tlength:%d\n",
                    "RMIFuncs::WriteSensorIDMask", registers.blockData,
                    static_cast<unsigned>(pinMask | pullUpMask << 16), static_cast<int>(sizeof masks));
    WriteFlashCommand_Simple(kReadSensorId, true);
    uint8_t answer[kAnswerBytes] = {};
    ReadFlashBlockData(answer, kAnswerBytes);
    // The whole value is the id: no byte of it is left as it was.
    *id = static_cast<unsigned>(answer[4] | answer[5] << 8);
    return 0;
}

}  // namespace rovindel
