#pragma once

#include <cstdint>
#include <string>

// What an adapter's firmware version says about it, filled at connect.
struct FirmwareVersionRecord {
    uint16_t version = 0;
    std::string description;
    bool lowRegistersWritable = true;  // first generation: registers 0-11 may be written
    bool dataMonitoring = false;       // monitored registers
    bool moraineId = false;            // the Moraine identifier query
    int boardKind = 1;
};

inline constexpr const char* kTestPcbDescription = "Transcapacitance Test PCB";

// The record for `version`, starting from the defaults with `boardKind`.
FirmwareVersionRecord DescribeFirmwareVersion(uint16_t version, int boardKind = 1);
