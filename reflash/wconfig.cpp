#include "reflash/wconfig.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "reflash/output/messages.h"

namespace reflash {

namespace {

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// The whole file, or nothing when it cannot be opened or read, or is larger
// than the engine's byte count can say.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string& path) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        if (bytes.size() + got > static_cast<size_t>(INT_MAX)) return std::nullopt;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
}

}  // namespace

WconfigResult WriteConfigurationFile(const std::string& path, const Engine& engine, const Console& console) {
    const std::optional<std::vector<uint8_t>> bytes = ReadWholeFile(path);
    if (!bytes) {
        std::fprintf(console.out, "invalid file :%s\n", path.c_str());
        std::fflush(console.out);
        if (console.pause) console.pause();
        return {WconfigResult::kDone, ROVINDEL_ERR_OPEN_FILE};
    }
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
