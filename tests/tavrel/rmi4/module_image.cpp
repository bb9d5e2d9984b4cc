/*
 * Stands in for a sensor by serving reads from a memory image, and renders a register collection
 * as short text for comparison. RecordingDevice notes a read before it checks bounds or the chosen
 * failure, so failed reads are recorded too. QueryByNumberDevice performs that base read first and
 * then overwrites the buffer for the query registers it holds values for.
 */
#include "module_image.h"

#include <cstring>
#include <sstream>

#include "tavrel/rmi4/util/iterators.h"

namespace rmi4_test {

using namespace RMI4::Discovery::Description;

int32_t RecordingDevice::ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    reads.push_back({address, length});
    lastTimeoutMs = timeoutMs;
    // The sum is 32 bits wide, so two bytes at 0xFFFF give 0x10001 and are refused instead of
    // wrapping round to address 1.
    if (address + length > image.size()) return 4096;
    if (failAt && *failAt >= address && *failAt < address + length) return failCode;
    std::memcpy(buffer, image.data() + address, length);
    return 0;
}

void RecordingDevice::Set(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::memcpy(image.data() + address, bytes.data(), bytes.size());
}

void RecordingDevice::Entry(uint8_t page, int index, uint8_t number, uint8_t query, uint8_t command, uint8_t control,
                            uint8_t data, uint8_t interrupts, uint8_t version) {
    // Entries run downwards from 0xE9: index 2 on page 1 lies at 0x0100 | (0xE9 - 12) = 0x01DD.
    const auto at = static_cast<uint16_t>(page << 8 | (0xE9 - 6 * index));
    // The version goes in from bit 5 upwards, above the interrupt count: 2 interrupts with version
    // 1 give 0x22.
    Set(at, {query, command, control, data, static_cast<uint8_t>(interrupts | version << 5), number});
}

int32_t QueryByNumberDevice::ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    const int32_t result = RecordingDevice::ReadRegister(address, buffer, length, timeoutMs);
    Function* owner = root == nullptr ? nullptr : root->Find(function);
    if (result != 0 || owner == nullptr) return result;
    for (const auto& [number, reg] : owner->Query().GetRegisters()) {
        auto found = values.find(number);
        if (found == values.end()) continue;
        size_t index = 0;
        bool here = reg->Address() == address;
        if (auto* instance = dynamic_cast<ReplicatedRegister*>(reg.get())) {
            // index ends as the number of steps from the first instance, because the break skips
            // the increment. A read at the third instance therefore starts at the third value.
            for (ReplicatedRegister* at = instance; at != nullptr && !here; at = at->Next(), ++index) {
                here = at->Address() == address;
                if (here) break;
            }
        }
        if (!here) continue;
        // A read longer than the remaining values is filled up with zeros.
        for (uint32_t i = 0; i < length; ++i) {
            buffer[i] = index + i < found->second.size() ? found->second[index + i] : 0;
        }
    }
    return 0;
}

std::string Layout(const RegisterCollection& collection, uint16_t base) {
    std::ostringstream out;
    const char* blank = "";
    for (const auto& [number, reg] : collection.GetRegisters()) {
        out << blank << static_cast<int>(number);
        blank = " ";
        if (auto* group = dynamic_cast<const PacketGroupRegister*>(reg.get())) {
            out << "g{";
            const char* comma = "";
            for (int size : group->Subpackets()) out << comma << size, comma = ",";
            out << "}";
        } else if (auto* packet = dynamic_cast<const PacketRegister*>(reg.get())) {
            out << "p" << packet->GetSize();
        } else if (auto* instance = dynamic_cast<ReplicatedRegister*>(reg.get())) {
            out << "x" << RMI4::Discovery::Util::InstanceCount(*instance);
        }
        // The offset is a signed decimal, so a register below base shows as negative.
        out << "@" << reg->Address() - base;
    }
    return out.str();
}

}  // namespace rmi4_test
