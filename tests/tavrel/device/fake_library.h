#pragma once

// An in-process device library for the board and sensor-device tests: the
// wrapper's pointers go to functions that log every call, answer with
// injected results and keep a register space that pages as a module does.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tavrel/device/tplx_wrapper.h"

namespace tavreltest {

struct FakeLibrary {
    // Calls as "Name(arg,arg,...)", in order.
    std::vector<std::string> calls;
    // Injected results by function name (0 when absent).
    std::map<std::string, int32_t> results;
    std::vector<std::string> serialNumbers{"S1"};
    uint16_t bridgeType = 0xFFFF;
    uint32_t firmwareMajor = 0x10003, firmwareMinor = 0x20004;
    // What target option 1 names as the module the handle is open on.
    std::string moduleIdentity = "vid=1209 pid=0001 serial=A";
    // Where the handle reaches the module (Tplx_GetModuleLocation, not logged):
    // empty, a library that cannot tell; with the result 512, another program
    // has claimed the device.
    std::string moduleLocation;
    uint32_t moduleLocationResult = 0;
    bool startProgramResult = false;
    bool createTransaction = true;
    // Transfers move this many bytes fewer than asked.
    uint32_t shortBy = 0;

    // Module model: a write to a register whose low byte is 0xFF selects the
    // page; an address whose high byte is 0 is on the selected page.
    std::vector<uint8_t> registers = std::vector<uint8_t>(0x10000, 0);
    uint8_t page = 0;
    uint32_t pageSelects = 0;
    // Values a read of the address returns one after the other (the last stays).
    std::map<uint16_t, std::vector<uint8_t>> readSequence;

    TplxLineCallback lineCallback = nullptr;
    void* lineContext = nullptr;
    TplxProgramProgressCallback progressCallback = nullptr;
    void* progressContext = nullptr;
    TplxControllerListener listener = nullptr;
    void* listenerContext = nullptr;

    int32_t Result(const std::string& name) const {
        auto it = results.find(name);
        return it == results.end() ? 0 : it->second;
    }
    // Calls whose text starts with the prefix.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    size_t Count(const std::string& prefix) const { return CallsOf(prefix).size(); }
    uint16_t Resolve(uint16_t address) const;
};

// The fake behind every wrapper made by MakeFakeWrapper; reset by each.
FakeLibrary& Fake();
std::unique_ptr<Tplx::TplxApiLibWrapper> MakeFakeWrapper();

// The handle the fake hands out.
TplxHandle FakeHandle();

}  // namespace tavreltest
