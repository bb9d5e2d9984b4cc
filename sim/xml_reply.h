#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vbench {

// One reply element of the bridge's XML dialect: a single empty element whose data lives in attributes.
// Kept as a structure rather than text so faults can add attributes or swap the element.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;

    XmlElement& Set(std::string key, std::string value);
};

// "<name a="v" b="w"/>" without the line feed; attribute values are escaped.
std::string RenderElement(const XmlElement& element);

std::string EscapeAttribute(std::string_view text);

XmlElement OkReply();
// `<error err="CODE" err_msg="TEXT"/>`: how the bridge refuses a line it cannot carry out.
XmlElement ErrorReply(uint32_t code, std::string_view message);

}  // namespace vbench
