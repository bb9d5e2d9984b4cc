#pragma once

// Another process holding the lock of a bench module, as a program that
// reached the module first would: the tests of programs that follow a module
// to the path its reset moves it to.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/threads/module_access.h"
#include "platform/threads/module_string_lock.h"
#include "support/vbench_process.h"
#include "tests/platform/child_process.h"

namespace testsupport {

// The bench by its resolved socket path, as the programs name it.
inline std::string ResolvedBench(const orvane::test::VbenchProcess& bench) {
    char resolved[PATH_MAX];
    const std::string socket = bench.virtual_hw_path();
    return realpath(socket.c_str(), resolved) != nullptr ? resolved : socket;
}

// The lock name the programs use for the bench's module reached at
// `location` ("hid vhw:hid-0-moved-1"): the bench by its resolved socket path.
inline std::string BenchModuleLockKey(const orvane::test::VbenchProcess& bench, const std::string& location) {
    return platform::ModuleLockKey(location, ResolvedBench(bench));
}

// Starts `holder` (module_lock_holder) on the lock `key`: its first line, "LOCKED <file>" once it holds it.
inline std::string HoldLock(test_support::ChildProcess& holder, const std::string& key) {
    if (!holder.Start("module_lock_holder", {key})) return "not started";
    std::string line;
    holder.ReadLine(&line);
    return line;
}

// That of the bench module reached at `location`.
inline std::string HoldBenchModuleLock(test_support::ChildProcess& holder, const orvane::test::VbenchProcess& bench,
                                       const std::string& location) {
    return HoldLock(holder, BenchModuleLockKey(bench, location));
}

// That of the bench module whose serial string is `serial` (vendor 1209, product 0001).
inline std::string HoldBenchModuleStringLock(test_support::ChildProcess& holder,
                                             const orvane::test::VbenchProcess& bench, const std::string& serial) {
    return HoldLock(holder, platform::ModuleNameLockKey("vid=1209 pid=0001 serial=" + serial, ResolvedBench(bench)));
}

// The writes the module of HID device `index` has taken so far.
inline std::string ModuleWrites(orvane::test::VbenchProcess& bench, size_t index) {
    const std::string counts = bench.Control("bus-counts hid:" + std::to_string(index));
    const size_t writes = counts.find("writes=");
    return writes == std::string::npos ? counts : counts.substr(writes);
}

// Waits (a minute at most) until the bench's HID device `index` has left the
// plug `plug` (HidPlugId before a reset moved it); then the writes its module
// has taken so far ("writes=..." of "bus-counts hid:N"), which a program that
// lost the module must not add to.
inline std::string WritesOnceMoved(orvane::test::VbenchProcess& bench, size_t index, const std::string& plug) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bench.HidPlugId(index) == plug && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ModuleWrites(bench, index);
}

// A scenario line giving a HID device the string `text` as its `key`
// ("serial_number", "product", "manufacturer"), control characters and all.
inline std::string HexStringLine(const std::string& key, const std::string& text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line = key + "_hex = ";
    for (const char c : text) {
        line += kDigits[static_cast<unsigned char>(c) >> 4];
        line += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return line + "\n";
}

// The same for its serial string.
inline std::string SerialHexLine(const std::string& serial) {
    return HexStringLine("serial_number", serial);
}

}  // namespace testsupport
