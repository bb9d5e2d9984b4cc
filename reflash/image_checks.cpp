/*
 * Judges the image argument in two separate steps: whether it names a build to download or a file,
 * and whether the build number in a file name is new enough.
 */
#include "reflash/image_checks.h"

#include <cctype>
#include <limits>

namespace reflash {

namespace {

bool DigitsOnly(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

void ChooseImageSource(ParseRecord* record, FILE* out) {
    const std::string argument = record->commandArgument.value_or("");
    // An empty argument passes the digit test too, so a missing one also switches to download, and
    // then no source line is printed.
    if (!record->download && DigitsOnly(argument)) record->download = true;
    if (!argument.empty()) {
        std::fprintf(out, "%s %s\n", record->download ? "Auto download moraine" : "Loacal Image file",
                     argument.c_str());
    }
}

uint32_t CheckImageAge(const std::string& argument, int32_t threshold, FILE* out) {
    const size_t slash = argument.find_last_of("\\/");
    std::string name = slash == std::string::npos ? argument : argument.substr(slash + 1);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t mr = name.find("MR");
    // A digit run too long for 32 bits names no build either.
    int64_t number = 0;
    bool readable = mr != std::string::npos;
    // "fw_mr1524600.img" gives 1524600. Without digits after "MR" the number stays 0. Without "MR"
    // the loop never starts.
    for (size_t i = mr + 2; readable && i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i) {
        number = number * 10 + (name[i] - '0');
        // Testing after each digit stops the sum long before 64 bits could overflow.
        if (number > std::numeric_limits<int32_t>::max()) readable = false;
    }
    if (!readable) {
        std::fprintf(out, "No valid moraine number (MRxxxxxxx) found in image file name (%s)\n", argument.c_str());
        return ROVINDEL_ERR_NO_IMAGE_BUILD;
    }
    // An equal number counts as out of date.
    if (number <= threshold) {
        std::fprintf(out, "The image file (MR%d) is out of date, should be newer than MR%d\n",
                     static_cast<int>(number), threshold);
        return ROVINDEL_ERR_IMAGE_OUT_OF_DATE;
    }
    return 0;
}

}  // namespace reflash
