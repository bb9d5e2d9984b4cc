/*
 * Fills a table of function pointers by looking up each exported name in a library that is already
 * loaded. Bind does one lookup, and BindTplxFunctions runs through the names and then adjusts the
 * table for a remote back-end. The table is returned by value and holds bare addresses, so it is
 * usable only while the library stays loaded.
 */
#include "rovindel/binding/tplx_functions.h"

#include "platform/library/loader.h"

namespace rovindel {

namespace {

// Function is deduced from the field, so the cast always fits the field's declared type. Nothing
// checks that type against the real export: a name paired with the wrong field still compiles and
// goes wrong only when called.
template <typename Function>
void Bind(void* library, const char* name, Function& entry) {
    entry = reinterpret_cast<Function>(platform::FindSymbol(library, name));
}

}  // namespace

TplxFunctions BindTplxFunctions(void* library) {
    TplxFunctions f;
    Bind(library, "Tplx_Initialize", f.Initialize);
    Bind(library, "Tplx_CreateByTplxType", f.CreateByTplxType);
    Bind(library, "TplxStream_CreateByTplxType", f.StreamCreateByTplxType);
    Bind(library, "TplxStream_Destroy", f.StreamDestroy);
    Bind(library, "Tplx_CreateFromStream", f.CreateFromStream);
    Bind(library, "Tplx_Destroy", f.Destroy);
    Bind(library, "Tplx_Connect", f.Connect);
    Bind(library, "Tplx_Disconnect", f.Disconnect);
    Bind(library, "Tplx_IsConnected", f.IsConnected);
    Bind(library, "Tplx_CreateBySerialNumber", f.CreateBySerialNumber);
    Bind(library, "Tplx_Uninitialize", f.Uninitialize);
    Bind(library, "Tplx_ConfigI2CRegEx2", f.ConfigI2CRegEx2);
    Bind(library, "Tplx_ConfigSpiRmi", f.ConfigSpiRmi);
    Bind(library, "Tplx_ConfigPs2", f.ConfigPs2);
    Bind(library, "Tplx_ConfigRmiOverPs2", f.ConfigRmiOverPs2);
    Bind(library, "Tplx_Deconfig", f.Deconfig);
    Bind(library, "Tplx_PowerOnVoltage", f.PowerOnVoltage);
    Bind(library, "Tplx_PowerOnEx", f.PowerOnEx);
    Bind(library, "Tplx_PowerOff", f.PowerOff);
    Bind(library, "Tplx_WriteRegister8Data", f.WriteRegister8Data);
    Bind(library, "Tplx_ReadRegister8Data", f.ReadRegister8Data);
    Bind(library, "Tplx_Packet_SetRxCallbackCdecl", f.PacketSetRxCallbackCdecl);
    Bind(library, "Tplx_Packet_Tx", f.PacketTx);
    Bind(library, "Tplx_SetLineCallback", f.SetLineCallback);
    Bind(library, "Tplx_RmiTransactionNew", f.RmiTransactionNew);
    Bind(library, "Tplx_RmiTransactionDelete", f.RmiTransactionDelete);
    Bind(library, "Tplx_GetLastErrorMsgString", f.GetLastErrorMsgString);
    Bind(library, "Tplx_GetDllVersion", f.GetDllVersion);
    Bind(library, "Tplx_ConfigRmiOverSMBus", f.ConfigRmiOverSMBus);
    Bind(library, "Tplx_GetControllerInfoEx", f.GetControllerInfoEx);
    Bind(library, "Tplx_ConfigRmiNative", f.ConfigRmiNative);
    Bind(library, "Tplx_SetStreamOption", f.SetStreamOption);
    Bind(library, "Tplx_SetTargetOptionAsUInteger32", f.SetTargetOptionAsUInteger32);
    Bind(library, "Tplx_ConfigHidOverI2C", f.ConfigHidOverI2C);
    // The type of this entry, like that of GetControllerInfoHid and the Lume entries, is written
    // out by hand in the header instead of taken from an API declaration, so it must be kept in
    // step with the library manually.
    Bind(library, "Tplx_ConfigHidOverUsb", f.ConfigHidOverUsb);
    Bind(library, "Tplx_GpioConfigure", f.GpioConfigure);
    Bind(library, "Tplx_GpioRead", f.GpioRead);
    Bind(library, "Tplx_GpioWrite", f.GpioWrite);
    Bind(library, "Tplx_GetControllerInfoHid", f.GetControllerInfoHid);
    Bind(library, "LumeClientInit", f.LumeInit);
    Bind(library, "LumeClientConnect", f.LumeConnect);
    Bind(library, "LumeClientDelete", f.LumeDelete);
    // ModuleLock uses this entry and the next to name its locks, and copes with either being null.
    Bind(library, "Tplx_GetModuleLocation", f.GetModuleLocation);
    Bind(library, "Tplx_GetTargetOptionAsString", f.GetTargetOptionAsString);
    // Has to follow both lookups, or the bind would put the pointer back. A library exporting both
    // LumeClientConnect and Tplx_RmiTransactionNew ends with RmiTransactionNew null, which looks
    // to callers just like a missing entry.
    if (f.LumeConnect != nullptr) f.RmiTransactionNew = nullptr;
    return f;
}

}  // namespace rovindel
