#pragma once

// A flash engine bound to the real device libraries (libTplxApi.so over a
// virtual bridge, libOrvane.Kelvo.so over a virtual HID device) against a bench
// whose module has F34 beside F01.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rovindel/flash/reflash_funcs.h"
#include "support/vbench_process.h"

namespace rovindel::test {

// How the engine reaches the module.
enum class Link { kI2c, kSpi, kHidUsb };

inline const char* LinkName(Link link) {
    switch (link) {
        case Link::kI2c: return "I2c";
        case Link::kSpi: return "Spi";
        default: return "HidUsb";
    }
}

// Register layout of the bench module: F34 first in the PDT (interrupt bit 0,
// the flash bit the engine polls), then F01 (bit 1).
constexpr uint8_t kF34Query = 0x20, kF34Data = 0x30;
constexpr uint8_t kF01Query = 0x00, kF01Command = 0x15, kF01Control = 0x16, kF01Data = 0x18;

inline orvane::test::VbenchModule FlashModule(Link link, const std::string& flashKeys) {
    orvane::test::VbenchModule module;
    module.functions = {
        {0x34, 0, kF34Query, 0, 0x2F, kF34Data, 1, 0},
        {0x01, 0, kF01Query, kF01Command, kF01Control, kF01Data, 1, 0},
    };
    module.address_bytes = link == Link::kI2c ? 1 : 2;
    module.extra = flashKeys;
    return module;
}

// A scenario with the module behind the link: on bridge 0's target 0, or in a HID device.
inline orvane::test::VbenchScenario ScenarioWith(Link link, const orvane::test::VbenchModule& module,
                                                 const std::string& bridgeExtra = {}) {
    orvane::test::VbenchScenario scenario;
    if (link == Link::kHidUsb) {
        scenario.bridges.clear();
        orvane::test::VbenchHid hid;
        hid.module = module;
        scenario.hid_devices = {hid};
    } else {
        scenario.bridges[0].modules = {module};
    }
    scenario.extra = bridgeExtra;
    return scenario;
}

inline orvane::test::VbenchScenario FlashScenario(Link link, const std::string& flashKeys,
                                                  const std::string& bridgeExtra = {}) {
    return ScenarioWith(link, FlashModule(link, flashKeys), bridgeExtra);
}

class BenchEngine : public ::testing::Test {
  protected:
    // Starts the bench, binds the engine to the link's library, then powers the
    // module and configures the bus.
    void Open(Link link, const orvane::test::VbenchScenario& scenario, int32_t attention = 1) {
        Bind(link, scenario, attention);
        if (HasFatalFailure()) return;
        ASSERT_EQ(Run([&] { flash_->PowerCycleAndConfigure(); }), 0u) << LastError();
    }

    void Bind(Link link, const orvane::test::VbenchScenario& scenario, int32_t attention) {
        StartBench(link, scenario);
        if (HasFatalFailure()) return;
        flash_ = std::make_unique<ReflashFuncs>(&errors_, nullptr);
        flash_->libraryFolder = ORVANE_BIN_DIR;
        flash_->callbacks.AddKeyedMessage(&BenchEngine::Collect, this);
        SetPhysicalProtocol(flash_->settings, ProtocolOf(link));
        flash_->settings.ui.attention = attention;
        flash_->settings.bootloader.attention = attention;
        ASSERT_EQ(Run([&] { flash_->EnsureInitialized(); }), 0u) << LastError();
    }

    static int32_t ProtocolOf(Link link) {
        return link == Link::kI2c ? kProtocolI2c : link == Link::kSpi ? kProtocolSpi : kProtocolHidOverUsb;
    }

    // Starts the bench and points the device libraries at it.
    void StartBench(Link link, const orvane::test::VbenchScenario& scenario) {
        hid_ = link == Link::kHidUsb;
        // The device libraries keep per-thread texts; unloading one under a live
        // thread leaves the sanitizer's leak check a dangling block at exit, so
        // the test process keeps both loaded (the engine's own unload then only
        // drops its reference).
        static void* const kKeepTplx = dlopen(ORVANE_BIN_DIR "/libTplxApi.so", RTLD_NOW | RTLD_NODELETE);
        static void* const kKeepKelvo = dlopen(ORVANE_BIN_DIR "/libOrvane.Kelvo.so", RTLD_NOW | RTLD_NODELETE);
        ASSERT_NE(kKeepTplx, nullptr);
        ASSERT_NE(kKeepKelvo, nullptr);
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        // Fixed waits shrink on the bench; time-outs keep their values.
        setenv("ORVANE_SLEEP_SCALE", "0.02", 1);
        // A device library keeps its virtual-hardware backend while the process
        // runs: every bench of the process is reached through one fixed path.
        static const std::string kLink = "/tmp/orvane-rovindel-vhw-" + std::to_string(getpid());
        unlink(kLink.c_str());
        ASSERT_EQ(symlink(bench_.virtual_hw_path().c_str(), kLink.c_str()), 0);
        setenv("ORVANE_VIRTUAL_HW", kLink.c_str(), 1);
    }

    void TearDown() override {
        if (flash_) flash_->Uninitialize(true);
        flash_.reset();
        unlink(("/tmp/orvane-rovindel-vhw-" + std::to_string(getpid())).c_str());
    }

    // Runs an engine step; the engine error it ends with (0 when none).
    template <typename Step>
    uint32_t Run(Step&& step) {
        try {
            step();
            return 0;
        } catch (ERovindelError code) {
            return code;
        }
    }

    std::string LastError() const { return errors_.records.empty() ? "" : errors_.records.back().text; }
    bool Said(const std::string& text) const {
        for (const auto& message : messages_) {
            if (message.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::map<std::string, uint64_t> BusCounts(bool reset = false) {
        std::string reply = bench_.Control(std::string(hid_ ? "bus-counts hid:0" : "bus-counts") +
                                           (reset ? " reset" : ""));
        std::map<std::string, uint64_t> counts;
        size_t at = reply.find("reads=");
        if (at != std::string::npos) counts["reads"] = std::stoull(reply.substr(at + 6));
        at = reply.find("writes=");
        if (at != std::string::npos) counts["writes"] = std::stoull(reply.substr(at + 7));
        return counts;
    }

    static void Collect(void* key, const char* text) {
        static_cast<BenchEngine*>(key)->messages_.push_back(text);
    }

    orvane::test::VbenchProcess bench_;
    ErrorContext errors_;
    std::unique_ptr<ReflashFuncs> flash_;
    std::vector<std::string> messages_;
    bool hid_ = false;
};

}  // namespace rovindel::test
