/*
 * Reduces a POSIX locale name to one of four language codes, taking the name from the environment
 * when asked for the system's.
 */
#include "rovindel/image/locale_kind.h"

#include <cstdlib>
#include <string_view>

namespace rovindel {

int32_t LocaleKindOfName(const char* name) {
    if (name == nullptr) return kLocaleOther;
    std::string_view text(name);
    // Drop ".codeset" and "@modifier": only language and territory matter.
    text = text.substr(0, text.find_first_of(".@"));
    const std::string_view language = text.substr(0, text.find('_'));
    if (language == "en") return kLocaleEnglish;
    if (language != "zh") return kLocaleOther;
    // A bare "zh" has no territory and so falls through to simplified Chinese.
    const std::string_view territory = text.size() > 3 ? text.substr(3) : std::string_view();
    if (territory == "TW" || territory == "HK" || territory == "MO") return kLocaleTraditionalChinese;
    return kLocaleSimplifiedChinese;
}

int32_t GetSystemLocaleKind() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first non-empty variable decides alone: LC_ALL=C gives kLocaleOther even if LANG is
        // zh_TW.
        if (value != nullptr && *value != '\0') return LocaleKindOfName(value);
    }
    return kLocaleOther;
}

}  // namespace rovindel
