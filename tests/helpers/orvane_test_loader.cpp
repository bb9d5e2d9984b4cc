// A library with its own copy of the platform code, in a folder of its own:
// libraries it loads by name are looked up beside it after the program's folder.
#include <cstddef>
#include <cstring>

#include "platform/library/loader.h"

// Loads `name` through the platform, calls its "OrvaneTestNeighbourAnswer" and
// frees it. Returns the answer, or -1 - status when the load or lookup fails;
// the loaded path or the error text goes to `text`.
extern "C" __attribute__((visibility("default"))) int OrvaneTestLoaderCall(const char* name, char* text,
                                                                           size_t textSize) {
    auto copy = [&](const std::string& from) {
        if (textSize == 0) return;
        size_t n = from.size() < textSize - 1 ? from.size() : textSize - 1;
        std::memcpy(text, from.data(), n);
        text[n] = '\0';
    };
    platform::Library library(name);
    if (!library.IsLoaded()) {
        copy(library.error().text);
        return -1 - static_cast<int>(library.error().status);
    }
    platform::LibraryError error;
    auto answer = library.FunctionNamed<int (*)()>("OrvaneTestNeighbourAnswer", &error);
    if (answer == nullptr) {
        copy(error.text);
        return -1 - static_cast<int>(error.status);
    }
    copy(library.path());
    return answer();
}
