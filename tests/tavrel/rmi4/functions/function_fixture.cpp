/*
 * Runs one processor over a made-up table entry and keeps what it built for the tests to read. Run
 * gives the device a new root, which the processor fills through the reader; Instances then walks
 * a register chain found there.
 */
#include "tavrel/rmi4/functions/function_fixture.h"

#include "tavrel/rmi4/discovery/device_reader.h"

namespace rmi4_test {

using namespace RMI4::Discovery;
using namespace RMI4::Discovery::Description;

bool FunctionRun::Run(PDTFunctionProcessor& processor, std::map<int, std::vector<uint8_t>> values,
                      uint8_t interrupts) {
    root = std::make_unique<Functions>("Master");
    number = processor.GetFunctionNumber();
    device.root = root.get();
    device.function = number;
    device.values = std::move(values);
    device.reads.clear();
    DeviceReader reader(device);
    // The revision sits above the low five bits: revision 1 with one interrupt gives 0x21.
    PdtEntry entry{kQuery, kCommand, kControl, kData,
                   static_cast<uint8_t>(interrupts | processor.GetRevision() << 5), number};
    try {
        processor.Process(reader, *root, entry, 0, 0, 1);
    } catch (const std::exception& error) {
        thrown = error.what();
        return false;
    }
    return true;
}

std::vector<int> FunctionRun::Instances(RegisterCollection& collection, uint8_t reg, uint16_t base) const {
    std::vector<int> offsets;
    // An absent or unreplicated register casts to null, so the result is empty.
    auto* instance = dynamic_cast<ReplicatedRegister*>(collection.Find(reg));
    for (; instance != nullptr; instance = instance->Next()) offsets.push_back(instance->Address() - base);
    return offsets;
}

}  // namespace rmi4_test
