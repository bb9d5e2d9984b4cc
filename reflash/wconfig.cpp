#include "reflash/wconfig.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "platform/files/input_file.h"
#include "reflash/output/messages.h"

namespace reflash {

namespace {

// No configuration is larger than the largest image a module takes (the
// image download cap): a larger file is refused before it is read.
constexpr uint64_t kMaxConfigurationFileBytes = 64u * 1024 * 1024;

// The whole file, or nothing when it is no regular file, is over the cap or
// cannot be read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    std::string reason;
    const std::optional<std::string> text = platform::ReadInputFile(path, kMaxConfigurationFileBytes, reason);
    if (!text) return std::nullopt;
    return std::vector<uint8_t>(text->begin(), text->end());
}

}  // namespace

WconfigResult WriteConfigurationFile(const std::string& path, const Engine& engine, const Console& console,
                                     const std::function<void()>& beforeWrite) {
    const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
    if (!bytes) {
        std::fprintf(console.out, "invalid file :%s\n", path.c_str());
        std::fflush(console.out);
        if (console.pause) console.pause();
        return {WconfigResult::kDone, ROVINDEL_ERR_OPEN_FILE};
    }
    if (beforeWrite) beforeWrite();
    std::fprintf(console.out, "fileSize is %d\n", static_cast<int>(bytes->size()));
    PrintHexDump(console.out, bytes->data(), bytes->size());
    for (unsigned id : {ROVINDEL_OPTIONS_IMG_UI_CONFIG_ARRAY, ROVINDEL_OPTIONS_IMG_UI_CONFIG_ARRAY2}) {
        if (const uint32_t code = engine.SetBool(id, true); code != 0) return {WconfigResult::kEngineError, code};
    }
    engine.call->RegisterCallbackReportProgress(engine.object, &PrintProgress, engine.object);
    const uint32_t code = engine.call->WriteConfigurationReadFromData(engine.object, bytes->data(),
                                                                      static_cast<int>(bytes->size()));
    engine.call->UnregisterCallbackReportProgress(engine.object, engine.object);
    if (code != 0) return {WconfigResult::kEngineError, code};
    std::fputs("Write config successful\n", console.out);
    return {WconfigResult::kDone, 0};
}

}  // namespace reflash
