#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kelvo/exports/functions.h"
#include "quorin/commonlib/result.h"
#include "quorin/commonlib/utility/library_loader.h"
#include "tplx/tplx_api.h"
#include "tplx/tplx_descriptor.h"

// The Tplx_ entry points a device binds from its device library at run time.
// The pointer types come from the libraries' own headers, so they cannot drift.
namespace commonlib::tplx {

// What a call through an entry that the library lacks counts as (a failing
// Tplx_ result; devices report it as "Tplx error").
inline constexpr int32_t kMissingEntryResult = 30000;

// Any result of a Tplx_ call but 0 is a "Tplx error" of the device.
inline Result resultOfCall(int32_t tplxResult) {
    return tplxResult == 0 ? results::kSuccess : results::kTplxError;
}

// Calls an entry that the library may lack; a missing one counts as
// kMissingEntryResult instead of a call through null.
template <typename Entry, typename... Arguments>
int32_t callChecked(Entry entry, Arguments... arguments) {
    if (entry == nullptr) return kMissingEntryResult;
    return static_cast<int32_t>(entry(arguments...));
}

class TplxFunctionTable {
  public:
    explicit TplxFunctionTable(const char* libraryFileName);
    ~TplxFunctionTable();
    TplxFunctionTable(const TplxFunctionTable&) = delete;
    TplxFunctionTable& operator=(const TplxFunctionTable&) = delete;

    // Loads the library (freeing a previous load) and looks up every name.
    // False when the library cannot be loaded, or when it lacks a function the
    // devices call unchecked (calling through a null entry would crash the
    // reader); missingFunctions() then names them. configHidOverUsb and
    // getControllerInfoHid may stay null (only the HID library has them):
    // callers test them and count a null entry as kMissingEntryResult.
    bool bind();
    // What a device's open reports for the last bind: success, or 9
    // "library is not found" (also for a library lacking a needed function).
    Result bindResult() const { return bound_ ? results::kSuccess : results::kLibraryNotFound; }
    // Frees the library; every entry turns null.
    void release();

    // The names bind() found missing among those the devices need.
    const std::vector<std::string>& missingFunctions() const { return missing_; }
    const utility::LibraryLoader& loader() const { return loader_; }

    // Every target-taking call passes this target.
    uint16_t target = 0;

    // In binding order; null until bound.
    decltype(&Tplx_Destroy) destroy = nullptr;
    decltype(&Tplx_Initialize) initialize = nullptr;
    decltype(&Tplx_CreateBySerialNumber) createBySerialNumber = nullptr;
    decltype(&Tplx_CreateByTplxType) createByTplxType = nullptr;
    decltype(&Tplx_IsConnected) isConnected = nullptr;
    decltype(&Tplx_Connect) connect = nullptr;
    decltype(&Tplx_Disconnect) disconnect = nullptr;
    decltype(&Tplx_ReadRegister8Data) readRegister8Data = nullptr;
    decltype(&Tplx_WriteRegister8Data) writeRegister8Data = nullptr;
    decltype(&Tplx_Deconfig) deconfig = nullptr;
    decltype(&Tplx_ConfigI2CRegEx2) configI2CRegEx2 = nullptr;
    decltype(&Tplx_ConfigSpiRmi) configSpiRmi = nullptr;
    decltype(&Tplx_ConfigRmiNative) configRmiNative = nullptr;
    decltype(&Tplx_ConfigHidOverI2C) configHidOverI2C = nullptr;
    decltype(&Tplx_ConfigHidOverUsb) configHidOverUsb = nullptr;
    decltype(&Tplx_GetLastErrorMsgString) getLastErrorMsgString = nullptr;
    decltype(&Tplx_PowerOnEx) powerOnEx = nullptr;
    decltype(&Tplx_PowerOff) powerOff = nullptr;
    decltype(&Tplx_SetLineCallback) setLineCallback = nullptr;
    decltype(&Tplx_GetControllerInfoEx) getControllerInfoEx = nullptr;
    decltype(&Tplx_GetControllerInfoHid) getControllerInfoHid = nullptr;
    decltype(&Tplx_SetTargetOptionAsUInteger32) setTargetOptionAsUInteger32 = nullptr;
    decltype(&Tplx_GetDllVersion) getDllVersion = nullptr;
    decltype(&Tplx_GetDriverInfo) getDriverInfo = nullptr;
    decltype(&Tplx_Identify) identify = nullptr;
    decltype(&TplxControllerDescriptorList_Create) descriptorListCreate = nullptr;
    decltype(&TplxControllerDescriptorList_Destroy) descriptorListDestroy = nullptr;
    decltype(&TplxControllerDescriptorList_GetItem) descriptorListGetItem = nullptr;
    decltype(&TplxControllerDescriptorList_GetCount) descriptorListGetCount = nullptr;
    decltype(&TplxControllerDescriptorList_Populate) descriptorListPopulate = nullptr;
    decltype(&TplxControllerDescriptor_GetValueAsString) descriptorGetValueAsString = nullptr;
    decltype(&TplxControllerDescriptor_GetValueAsInt) descriptorGetValueAsInt = nullptr;
    decltype(&TplxControllerDescriptor_GetValueAsUint) descriptorGetValueAsUint = nullptr;
    // Where a handle reaches its module; the reader's share of the module's lock is named after it.
    decltype(&Tplx_GetModuleLocation) getModuleLocation = nullptr;
    // What the module says it is (TPLX_TARGET_OPTION_MODULE_NAME): its lock by name.
    decltype(&Tplx_GetTargetOptionAsString) getTargetOptionAsString = nullptr;

    // Calls visit(name, entry, needed) for each entry in binding order;
    // `needed` marks the functions the devices call without testing them.
    template <typename Visitor>
    void forEachEntry(Visitor&& visit);

  private:
    utility::LibraryLoader loader_;
    std::vector<std::string> missing_;
    bool bound_ = false;
};

template <typename Visitor>
void TplxFunctionTable::forEachEntry(Visitor&& visit) {
    constexpr bool kNeeded = true;
    constexpr bool kOptional = false;
    visit("Tplx_Destroy", destroy, kNeeded);
    visit("Tplx_Initialize", initialize, kOptional);
    visit("Tplx_CreateBySerialNumber", createBySerialNumber, kOptional);
    visit("Tplx_CreateByTplxType", createByTplxType, kNeeded);
    visit("Tplx_IsConnected", isConnected, kOptional);
    visit("Tplx_Connect", connect, kNeeded);
    visit("Tplx_Disconnect", disconnect, kNeeded);
    visit("Tplx_ReadRegister8Data", readRegister8Data, kNeeded);
    visit("Tplx_WriteRegister8Data", writeRegister8Data, kNeeded);
    visit("Tplx_Deconfig", deconfig, kNeeded);
    visit("Tplx_ConfigI2CRegEx2", configI2CRegEx2, kNeeded);
    visit("Tplx_ConfigSpiRmi", configSpiRmi, kOptional);
    visit("Tplx_ConfigRmiNative", configRmiNative, kOptional);
    visit("Tplx_ConfigHidOverI2C", configHidOverI2C, kNeeded);
    visit("Tplx_ConfigHidOverUsb", configHidOverUsb, kOptional);  // tested before each call
    visit("Tplx_GetLastErrorMsgString", getLastErrorMsgString, kOptional);
    visit("Tplx_PowerOnEx", powerOnEx, kNeeded);
    visit("Tplx_PowerOff", powerOff, kNeeded);
    visit("Tplx_SetLineCallback", setLineCallback, kOptional);
    visit("Tplx_GetControllerInfoEx", getControllerInfoEx, kOptional);
    visit("Tplx_GetControllerInfoHid", getControllerInfoHid, kOptional);  // tested before each call
    visit("Tplx_SetTargetOptionAsUInteger32", setTargetOptionAsUInteger32, kNeeded);
    visit("Tplx_GetDllVersion", getDllVersion, kOptional);
    visit("Tplx_GetDriverInfo", getDriverInfo, kOptional);
    visit("Tplx_Identify", identify, kOptional);
    visit("TplxControllerDescriptorList_Create", descriptorListCreate, kOptional);
    visit("TplxControllerDescriptorList_Destroy", descriptorListDestroy, kOptional);
    visit("TplxControllerDescriptorList_GetItem", descriptorListGetItem, kOptional);
    visit("TplxControllerDescriptorList_GetCount", descriptorListGetCount, kOptional);
    visit("TplxControllerDescriptorList_Populate", descriptorListPopulate, kOptional);
    visit("TplxControllerDescriptor_GetValueAsString", descriptorGetValueAsString, kOptional);
    visit("TplxControllerDescriptor_GetValueAsInt", descriptorGetValueAsInt, kOptional);
    visit("TplxControllerDescriptor_GetValueAsUint", descriptorGetValueAsUint, kOptional);
    visit("Tplx_GetModuleLocation", getModuleLocation, kOptional);
    visit("Tplx_GetTargetOptionAsString", getTargetOptionAsString, kOptional);
}

}  // namespace commonlib::tplx
