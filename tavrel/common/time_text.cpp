/*
 * Formats the current local time through a stream using the classic locale, which keeps day and
 * month names in English whatever the process locale.
 */
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "tavrel/common/text.h"

std::string CurrentTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return {};
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::put_time(&local, "%a %b %d %H:%M:%S %Y");
    return text ? text.str() : std::string();
}
