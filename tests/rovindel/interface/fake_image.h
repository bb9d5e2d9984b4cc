#pragma once

// An image object double: records what the engine hands it and can be told to
// fail the way a broken image object would.
#include <stdexcept>
#include <string>

#include "rovindel/flash/engine_image.h"

namespace rovindel::test {

struct FakeImageState {
    ErrorContext* context = nullptr;
    int32_t sourceType = 0;
    std::string fileName;
    int32_t locale = -1;
    bool throwOnUse = false;  // throws something that is no engine error
};

class FakeImage final : public EngineImage {
  public:
    explicit FakeImage(FakeImageState* state) : state_(state) {}
    void SetErrorContext(ErrorContext* context) override { state_->context = context; }
    void SetSourceType(int32_t type) override { state_->sourceType = type; }
    void SetFileName(const std::string& name) override { state_->fileName = name; }
    void SetLocale(int32_t locale) override {
        Use();
        state_->locale = locale;
    }
    uint32_t LoadImage() override { return 0; }
    ImageAreaView GetArea(int) override { return {}; }
    bool WriteToFile(const uint8_t*, uint32_t) override { return true; }
    uint32_t ConvertHexFileToBaseImage(const char*, const char*, const char*) override {
        Use();
        return 0;
    }

  private:
    void Use() {
        if (state_->throwOnUse) throw std::runtime_error("image object failure");
    }
    FakeImageState* state_;
};

}  // namespace rovindel::test
