#include "kelvo/log/startup.h"

#include "kelvo/log/line.h"
#include "kelvo/version.h"
#include "platform/settings/registry.h"

namespace kelvo {

int32_t LogEnableSetting(const CConfiguration& configuration) {
    if (configuration.IsLoaded()) {
        if (configuration.Entries().empty()) return 0;
        return configuration.GetIntValue(kKeyLogEnable).value_or(0);
    }
    std::optional<uint32_t> value = platform::RegistryReadDword(kKelvoRegistryKey, kKeyLogEnable);
    return value ? static_cast<int32_t>(*value) : 0;
}

std::unique_ptr<ILog> CreateLogger(int32_t logEnable, const std::string& folder, std::time_t now) {
    if (logEnable == 1) return std::make_unique<CDebugLog>();
    if (logEnable != 2) return nullptr;
    std::tm local{};
    localtime_r(&now, &local);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    return std::make_unique<CTextFileLog>(path + LogFileNameFor(local));
}

void StartLibraryLogging() {
    StartProcessClock();
    std::shared_ptr<const CConfiguration> configuration = Configuration();
    std::unique_ptr<ILog> logger =
        CreateLogger(LogEnableSetting(*configuration), ConfigurationFolder(), std::time(nullptr));
    if (!logger) return;
    logger->Open();
    std::unique_ptr<ILog> previous = ReplaceLogger(std::move(logger));
    if (previous) previous->Close();
    WriteLogLine("[Kelvo] ================ Orvane.Kelvo loaded ================\n");
    WriteLogLine("Kelvo DLL version: %u.%u.%u.%u\n", kDllVersion.major, kDllVersion.minor, kDllVersion.build,
                 kDllVersion.revision);
}

void StopLibraryLogging() {
    std::unique_ptr<ILog> logger = ReplaceLogger(nullptr);
    if (logger) logger->Close();
    ReleaseConfiguration();
}

}  // namespace kelvo
