#pragma once

#include <cstdint>

namespace rovindel {

// The user's language as the engine's locale codes: 0 any other, 1 English,
// 2 simplified Chinese, 3 traditional Chinese.
enum LocaleKind : int32_t {
    kLocaleOther = 0,
    kLocaleEnglish = 1,
    kLocaleSimplifiedChinese = 2,
    kLocaleTraditionalChinese = 3,
};

// From a POSIX locale name such as "en_US.UTF-8" or "zh_TW".
int32_t LocaleKindOfName(const char* name);

// From the environment, in the order the C library consults it:
// LC_ALL, then LC_MESSAGES, then LANG (the first one set and non-empty).
int32_t GetSystemLocaleKind();

}  // namespace rovindel
