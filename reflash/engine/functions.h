/*
 * Describes the engine's flat interface once and derives the rest from it. The list macro names
 * the functions, and each use expands it with another macro: here into the fields of
 * EngineFunctions, in binding.cpp into one lookup by name per field. Engine joins that table with
 * the object the calls act on, and its Set methods pass the engine's code back unchanged, with
 * zero for success. The fields start as null, so binding has to succeed before a call is made
 * through them.
 */
#pragma once

#include <string>

#include "rovindel/rovindel.h"

// The flat functions of the reflash library the console calls, bound by name
// from libOrvane.Rovindel.so at run time (the program links nothing of it).
namespace reflash {

// A new function needs just one more entry, written without the "Rovindel_" prefix; its field and
// its lookup follow. The engine header must declare it, and the library must export it, or binding
// fails as a whole.
#define REFLASH_ENGINE_FUNCTIONS(X)                                                              \
    X(Create)                                                                                    \
    X(Destroy)                                                                                   \
    X(SetOptionAsUint)                                                                           \
    X(SetOptionAsBool)                                                                           \
    X(SetOptionAsInt)                                                                            \
    X(SetOption)                                                                                 \
    X(GetValueAsUcharOfArray)                                                                    \
    X(GetValueAsUchar)                                                                           \
    X(GetValueAsBool)                                                                            \
    X(GetValueAsUint)                                                                            \
    X(RegisterCallbackReportProgress)                                                            \
    X(RegisterCallbackOutputMessage)                                                             \
    X(UnregisterCallbackReportProgress)                                                          \
    X(UnregisterCallbackOutputMessage)                                                           \
    X(Uninitialize)                                                                              \
    X(ReadConfigurationWriteToFile)                                                              \
    X(GetErrorMessage)                                                                           \
    X(GetVersionInfo)                                                                            \
    X(ReadModuleInformation)                                                                     \
    X(FlashFirmwareCommand)                                                                      \
    X(WriteConfigurationReadFromFileCommand)                                                     \
    X(PerformCrcValidationCommand)                                                               \
    X(LockdownCommand)                                                                           \
    X(WriteConfigurationReadFromData)                                                            \
    X(QuerySensorID)

// One pointer per flat function, typed as the library declares it.
struct EngineFunctions {
// decltype does not evaluate its operand, so taking the address here creates no link dependency on
// the library. X(Create) becomes a pointer field named Create with the declared signature.
#define REFLASH_ENGINE_FIELD(name) decltype(&Rovindel_##name) name = nullptr;
    REFLASH_ENGINE_FUNCTIONS(REFLASH_ENGINE_FIELD)
#undef REFLASH_ENGINE_FIELD
};

// The engine object of one run with the functions that reach it.
struct Engine {
    // Neither pointer is owned: copies of an Engine share one object, and none of them destroys
    // it.
    const EngineFunctions* call = nullptr;
    RovindelInterface* object = nullptr;

    uint32_t SetInt(unsigned id, int value) const { return call->SetOptionAsInt(object, id, value); }
    uint32_t SetUint(unsigned id, unsigned value) const { return call->SetOptionAsUint(object, id, value); }
    // The flag crosses the flat interface as 1 or 0.
    uint32_t SetBool(unsigned id, bool value) const { return call->SetOptionAsBool(object, id, value ? 1 : 0); }
    uint32_t SetText(int id, const std::string& text) const {
        // The cast only drops const to fit the engine's parameter type. The pointer is valid no
        // longer than the string behind it.
        return call->SetOption(object, id, const_cast<char*>(text.c_str()));
    }
};

}  // namespace reflash
