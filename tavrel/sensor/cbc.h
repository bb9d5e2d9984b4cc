#pragma once

#include <cstdint>
#include <string>

// CBC (and 0D CBC) switching around a sensor test. CBC lives in F54 control 7
// bit 4 when F54 query 4 is 1, or in F54 control 88 bit 5 when F54 query 11
// bit 6 is set (which wins); 0D CBC in F54 control 57 bit 4 when F54 query 9
// bit 5 is set. Every change is applied with a force update.

// What SwitchOffCbc found switched on (and so switched off).
struct CbcState {
    bool zeroDWasOn = false;
    bool wasOn = false;
};

// Switches both off; true when nothing was on or the last switch-off worked.
bool SwitchOffCbc(const std::string& serialNumber, CbcState& state);
// Switches back on what SwitchOffCbc switched off.
void RestoreCbc(const std::string& serialNumber, const CbcState& state);

bool Has0DCbc(const std::string& serialNumber);
bool Is0DCbcOn(const std::string& serialNumber);
bool IsCbcOn(const std::string& serialNumber);
// Both switch the feature off (the names are the device's); the force update's result.
int32_t Enable0DCBC(const std::string& serialNumber);
int32_t EnableCBC(const std::string& serialNumber);
void SetCBCTransCarrierSelect(uint8_t value, const std::string& serialNumber);
// Sets 0D CBC's bit to the value; 0 or 4096.
int32_t Set0DCbc(uint8_t value, const std::string& serialNumber);
