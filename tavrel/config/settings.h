#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "tavrel/config/test_items.h"

namespace Pellumo::ConfigFile {

enum PhysicalLayer : int32_t { kPhysicalI2C = 0, kPhysicalSPI = 1, kPhysicalUSB = 2 };
enum DataLayer : int32_t { kDataRMI = 0, kDataHID = 1 };
enum SlaveSelect : int32_t { kSlaveSelectHighActive = 0, kSlaveSelectLowActive = 1 };
enum AttentionLevel : int32_t { kAttentionHigh = 0, kAttentionLow = 1 };
enum UpdateArea : int32_t { kUpdateFirmware = 0, kUpdateConfiguration = 1 };
enum TestPhase : int32_t { kPhaseCOMB = 0, kPhaseFlex = 1, kPhaseSensor = 2, kPhaseSurfaceLaminate = 3,
                           kPhaseLCDLaminate = 4 };

// Supplies in millivolts.
struct PowerSettings {
    int32_t Vdd = 0;
    int32_t Vbus = 0;
    int32_t Vled = 0;
    int32_t Vddtx = 0;
};

struct I2CSettings {
    int32_t Address = 0x20;
    int32_t Speed = 400;
    bool PullUp = true;
    bool AttnPullUp = true;
};

struct SPISettings {
    bool PullUp = true;
    bool AttnPullUp = true;
    int32_t SlaveSelect = kSlaveSelectLowActive;
    int32_t ByteDelay = 100;
    int32_t BitRate = 500;
    int32_t Mode = 3;
};

// How the devices are reached; identification and the reflash step take it whole.
struct ConnectionSettings {
    int32_t MaxNumberDevice = 0;
    int32_t PhysicalLayer = kPhysicalI2C;
    int32_t DataLayer = kDataRMI;
    bool InSystem = false;
    PowerSettings Power;
    I2CSettings I2C;
    SPISettings SPI;
    int32_t AttentionLevel = kAttentionHigh;
};

struct ReflashSettings {
    bool Enable = false;
    int32_t UpdateArea = kUpdateFirmware;
    std::string Image;
    int32_t EraseDelayMillisecond = 2000;
    int32_t ResetDelayMillisecond = 2000;
    bool ExitAfterReset = false;
};

struct TestItemsSettings {
    bool Enable = false;
    int32_t Phase = kPhaseCOMB;
    std::string TestDefinitionFile;
    TestItemList Items;
};

struct TestLimitSettings {
    std::string SensorTest;
    std::string CommonTest;
};

struct LogSettings {
    std::string Folder;
    std::string Filename;
    bool Enable = false;
};

// Name -> value, names compared exactly; an absent option reads as the empty text.
class OptionMap {
  public:
    // False (and the first value kept) when the name is there already.
    bool Insert(const std::string& name, const std::string& value) { return values_.emplace(name, value).second; }
    const std::string& Get(const std::string& name) const {
        static const std::string empty;
        const auto found = values_.find(name);
        return found == values_.end() ? empty : found->second;
    }
    const std::map<std::string, std::string>& Values() const { return values_; }

  private:
    std::map<std::string, std::string> values_;
};

// The settings every listed test starts from.
using DefaultTestSettings = ItemSettings;

// The test program's whole configuration, one per process.
struct QubrikConfigFile {
    std::array<uint16_t, 4> Version = {0, 0, 0, 0};
    std::string VersionText;
    ConnectionSettings Connection;
    ReflashSettings Reflash;
    TestItemsSettings TestItems;
    TestLimitSettings TestLimit;
    LogSettings Log;
    OptionMap Options;
    DefaultTestSettings DefaultSettings;
};

}  // namespace Pellumo::ConfigFile
