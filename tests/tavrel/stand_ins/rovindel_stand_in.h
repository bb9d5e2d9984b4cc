#pragma once

// What the stand-in reflash library (libTavrelRovindelStandIn.so) records and
// answers. Tests reach it through RovindelStandIn_State() of the loaded library.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct RovindelStandInState {
    // Every call in order: "Create 1", "SetOption 22", "SetOptionAsInt 0 9",
    // "SetOptionAsBool 56 1", "RegisterCallbackReportProgress2",
    // "FlashFirmware <path>", "WriteConfigurationReadFromFile <path>",
    // "GetErrorMessage 65", "Uninitialize", "Destroy".
    std::vector<std::string> calls;
    // Result by call name and id ("SetOptionAsInt 13", "FlashFirmware", "Create"); 0 when absent.
    std::map<std::string, uint32_t> results;
    // Reported to the progress callback from inside each command.
    std::vector<std::pair<unsigned, unsigned>> progress;
    std::string errorText = "stand-in engine text";
    // The value of option 22.
    void* handle = nullptr;

    void Clear() {
        calls.clear();
        results.clear();
        progress.clear();
        errorText = "stand-in engine text";
        handle = nullptr;
    }
};

using RovindelStandInStateFunction = RovindelStandInState* (*)();
