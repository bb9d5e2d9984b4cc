#pragma once

// Runs the reflash object against the stand-in device libraries of
// tests/rovindel/standins: the engine loads from one variant's folder, and the
// stand-in logs its calls into a file of the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "binding/private_lock_folder.h"
#include "rovindel/interface/rovindel_object.h"
#include "support/test_files.h"

namespace rovindel::test {

inline std::string StandinFolder(const std::string& variant) {
    return std::string(ORVANE_BIN_DIR) + "/rovindel_standins/" + variant;
}

class StandinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = temp_ / "calls.log";
        setenv("FAKE_TPLX_LOG", log_.c_str(), 1);
        for (const char* flag : {"FAKE_TPLX_NOT_CONNECTED", "FAKE_TPLX_CREATE_FAILS", "FAKE_TPLX_STREAM",
                                 "FAKE_TPLX_LUME_FAILS", "FAKE_TPLX_LOCATION", "FAKE_TPLX_CLAIMED"}) {
            unsetenv(flag);
        }
        UseVariant("full");
    }
    void TearDown() override {
        if (engine_) engine_->Uninitialize();
        engine_.reset();
        unsetenv("FAKE_TPLX_LOG");
    }

    void UseVariant(const std::string& variant) {
        engine_ = std::make_unique<CRovindel>();
        engine_->flash().libraryFolder = StandinFolder(variant);
        engine_->RegisterCallbackOutputMessage(&StandinTest::Collect, this);
        messages().clear();
    }

    // The calls the stand-in saw, one per line.
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        std::istringstream in(testsupport::ReadWholeFile(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool Called(const std::string& call) const {
        for (const std::string& line : Calls()) {
            if (line == call) return true;
        }
        return false;
    }

    // The name of the library the engine has bound.
    std::string BoundLibrary() const {
        const DeviceLibrary* library = engine_->flash().library();
        if (library == nullptr) return "";
        auto name = reinterpret_cast<const char* (*)()>(dlsym(library->handle(), "FakeLibraryName"));
        return name != nullptr ? name() : "?";
    }

    static std::vector<std::string>& messages() {
        static std::vector<std::string> texts;
        return texts;
    }
    static void Collect(const char* text) { messages().emplace_back(text); }

    testsupport::TempFolder temp_{"rovindel-binding"};
    std::string log_;
    std::unique_ptr<CRovindel> engine_;
};

}  // namespace rovindel::test
