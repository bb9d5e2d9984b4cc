/*
 * Wraps pugixml for the configuration readers: loads a document under a size limit, hands out
 * texts as strings, matches words and builds messages. A missing node or attribute comes out as
 * empty text, so a caller that needs the value must test for it.
 */
#include "tavrel/config/xml_values.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/files/input_file.h"

namespace Pellumo::ConfigFile::Xml {

int32_t LoadFile(const std::string& path, pugi::xml_document& document, std::string& error) {
    std::string local = path;
    std::replace(local.begin(), local.end(), '\\', '/');
    // Only a regular file of a sensible size: a folder, FIFO or device is an
    // error, never a wait or a read of something endless.
    std::error_code missing;
    pugi::xml_parse_result result;
    // The error_code form does not throw. If the path is missing or cannot be examined, pugixml
    // tries it and supplies the message; otherwise the read is limited to 4 << 20, or 4194304,
    // bytes.
    if (!std::filesystem::exists(local, missing)) {
        result = document.load_file(local.c_str());  // tells "File was not found"
    } else {
        std::string reason;
        const std::optional<std::string> text = platform::ReadInputFile(local, kMaxXmlFileBytes, reason);
        if (!text) {
            error = "\"" + path + "\" cannot be read: it " + reason;
            return 5;
        }
        // load_buffer parses a private copy, so the document stays valid after the text goes out
        // of scope.
        result = document.load_buffer(text->data(), text->size());
    }
    if (result) return 0;
    error = "\"" + path + " is parsed with error: " + result.description() + " (offset " +
            std::to_string(result.offset) + ")";
    return 5;
}

std::string Text(const pugi::xml_node& node, const char* attribute) {
    return node.attribute(attribute).value();
}

std::string Text(const pugi::xml_node& element) {
    return element.child_value();
}

std::string NodeMissing(std::string_view name) {
    return "Node '" + std::string(name) + "' can't be found in the config xml file";
}

std::string CannotIdentify(std::string_view text, std::string_view what) {
    return "Can't inedtify " + std::string(text) + " for " + std::string(what);
}

// Writes the value only on a match, so on false the caller's field keeps what it had.
bool LookUpWord(std::string_view text, std::initializer_list<std::pair<std::string_view, int32_t>> words,
                int32_t& value) {
    for (const auto& [word, number] : words) {
        if (word == text) {
            value = number;
            return true;
        }
    }
    return false;
}

}  // namespace Pellumo::ConfigFile::Xml
