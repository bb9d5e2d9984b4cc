#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vbench {

// One reply element of the bridge's XML dialect. Data lives in attributes; only containers (such as
// `rmi`) have child elements. Kept as a structure rather than text so faults can add attributes,
// reshape the children or swap the element.
struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<XmlElement> children;

    XmlElement& Set(std::string key, std::string value);
    // The value of an attribute, or nullptr when it is absent.
    const std::string* Get(std::string_view key) const;
    void Remove(std::string_view key);
};

// "<name a="v" b="w"/>", or "<name a="v"><child/></name>" for an element with children, without the
// line feed; attribute values are escaped.
std::string RenderElement(const XmlElement& element);

std::string EscapeAttribute(std::string_view text);

XmlElement OkReply();
// `<error err="CODE" err_msg="TEXT"/>`: how the bridge refuses a line it cannot carry out.
XmlElement ErrorReply(uint32_t code, std::string_view message);

}  // namespace vbench
