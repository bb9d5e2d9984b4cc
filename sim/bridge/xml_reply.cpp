/*
 * Builds reply elements and turns them into XML text. Set, Get and Remove work on an element's
 * attribute list by linear search, OkReply and ErrorReply create ready-made replies, and
 * RenderElement walks the tree depth first, passing attribute values through EscapeAttribute. No
 * state is shared, as each element owns its attributes and children.
 */
#include "bridge/xml_reply.h"

#include <cstdint>

namespace vbench {

// A key already present keeps its position and gets the new value, so attributes render in order
// of first insertion.
XmlElement& XmlElement::Set(std::string key, std::string value) {
    for (auto& attribute : attributes) {
        if (attribute.first == key) {
            attribute.second = std::move(value);
            return *this;
        }
    }
    attributes.emplace_back(std::move(key), std::move(value));
    return *this;
}

// The pointer refers into the attribute list, so a later Set or Remove can leave it dangling.
const std::string* XmlElement::Get(std::string_view key) const {
    for (const auto& attribute : attributes) {
        if (attribute.first == key) return &attribute.second;
    }
    return nullptr;
}

void XmlElement::Remove(std::string_view key) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it->first == key) {
            // erase invalidates the iterator, so the loop must end here.
            attributes.erase(it);
            return;
        }
    }
}

std::string EscapeAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass keeps the ampersands of inserted entities from being escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string RenderElement(const XmlElement& element) {
    std::string out = "<" + element.name;
    for (const auto& [key, value] : element.attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        out += EscapeAttribute(value);
        out += '"';
    }
    if (element.children.empty()) {
        out += "/>";
        return out;
    }
    out += '>';
    for (const auto& child : element.children) out += RenderElement(child);
    out += "</" + element.name + ">";
    return out;
}

XmlElement OkReply() {
    return XmlElement{"ok", {}, {}};
}

XmlElement ErrorReply(uint32_t code, std::string_view message) {
    XmlElement element{"error", {}, {}};
    element.Set("err", std::to_string(code));
    element.Set("err_msg", std::string(message));
    return element;
}

}  // namespace vbench
