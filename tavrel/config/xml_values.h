#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

// How the configuration reader takes texts and numbers out of its XML files.
namespace Pellumo::ConfigFile::Xml {

// Loads the file; on failure the text names the path, pugixml's description of
// the status and the byte offset, and the result is 5. The path is a plain file
// name (never run through a shell); Windows separators are taken as '/'.
// Configuration and test definition files are far smaller than this.
inline constexpr uint64_t kMaxXmlFileBytes = 4u << 20;

int32_t LoadFile(const std::string& path, pugi::xml_document& document, std::string& error);

// An attribute's value; empty when the attribute is missing.
std::string Text(const pugi::xml_node& node, const char* attribute);
// An element's first text or CDATA child; empty when the element is missing.
std::string Text(const pugi::xml_node& element);

// "Node '<name>' can't be found in the config xml file"
std::string NodeMissing(std::string_view name);
// "Can't inedtify <text> for <what>" (the text is given as written)
std::string CannotIdentify(std::string_view text, std::string_view what);

// The value of a word compared exactly; false when the word is not listed.
bool LookUpWord(std::string_view text, std::initializer_list<std::pair<std::string_view, int32_t>> words,
                int32_t& value);

}  // namespace Pellumo::ConfigFile::Xml
