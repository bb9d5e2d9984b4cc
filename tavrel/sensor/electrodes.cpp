/*
 * Reads the sensor's dimensions and electrode lists and translates image positions into electrode
 * numbers. A failed read gives 0 or an empty list, not an error. Mapping with an empty list leaves
 * the positions unchanged, so failures are then still listed, by image position.
 */
#include "tavrel/sensor/electrodes.h"

#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"

namespace {

uint8_t ReadDimension(const std::string& serialNumber, const RegisterId& id) {
    uint8_t value = 0;
    return ReadNamedRegister(serialNumber, id, &value, 1) == kTavrelSuccess ? value : 0;
}

ElectrodeList ReadElectrodeList(const std::string& serialNumber, const RegisterId& id) {
    // A list register holds one byte per electrode the controller can drive.
    constexpr int kLargestList = 256;
    int size = 0;
    // The reported size decides the allocation and the read length, so it is bounded first.
    if (GetRegisterSize(serialNumber, id, size) != kTavrelSuccess || size <= 0 || size > kLargestList) return {};
    // Prefilled with the empty mark, so a byte the read does not fill is dropped below.
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0xFF);
    if (ReadNamedRegister(serialNumber, id, bytes.data(), static_cast<uint32_t>(bytes.size())) != kTavrelSuccess) {
        return {};
    }
    ElectrodeList list;
    for (uint8_t byte : bytes) {
        // Dropping entries closes the gaps: 3, 0xFF, 7 becomes {3, 7}, and position 1 means
        // electrode 7.
        if (byte != 0xFF) list.push_back(byte);
    }
    return list;
}

}  // namespace

uint8_t ReadRowCount(const std::string& serialNumber) {
    return ReadDimension(serialNumber, Registers::kF12Control8Part3Byte1);
}

uint8_t ReadColumnCount(const std::string& serialNumber) {
    return ReadDimension(serialNumber, Registers::kF12Control8Part3Byte0);
}

ElectrodeList ReadTransmitterElectrodes(const std::string& serialNumber) {
    return ReadElectrodeList(serialNumber, Registers::kF55Control2);
}

ElectrodeList ReadReceiverElectrodes(const std::string& serialNumber) {
    return ReadElectrodeList(serialNumber, Registers::kF55Control1);
}

void MapFailuresToElectrodes(Failures& failures, const ElectrodeList& transmitters, const ElectrodeList& receivers) {
    // The pairs are changed in place, so a second pass would take electrode numbers for positions.
    // With transmitters {5, 6, 7}, row 1 becomes 6 and row 3 stays 3.
    for (auto& [row, column] : failures) {
        if (row >= 0 && static_cast<size_t>(row) < transmitters.size()) row = transmitters[static_cast<size_t>(row)];
        if (column >= 0 && static_cast<size_t>(column) < receivers.size()) {
            column = receivers[static_cast<size_t>(column)];
        }
    }
}

std::vector<uint32_t> ElectrodeLabels(const ElectrodeList& list) {
    return std::vector<uint32_t>(list.begin(), list.end());
}
