// Reply-shape faults of register transactions: the wrong number of steps, bytes or element kinds
// that a faulty bridge could send.

#include <cstdio>

#include "byte_text.h"
#include "faults.h"

namespace vbench {
namespace {

constexpr uint8_t kExtraByte = 0xEE;

bool IsRead(const XmlElement& element) {
    return element.name == "rd";
}

// The bytes of a read element, whichever encoding it carries.
std::vector<uint8_t> ReadBytes(const XmlElement& read) {
    // Text that doesn't parse counts as no bytes, the same as a read without either attribute.
    if (const std::string* hex = read.Get("data")) return ParseHex(*hex).value_or(std::vector<uint8_t>{});
    if (const std::string* b64 = read.Get("b64")) return ParseBase64(*b64).value_or(std::vector<uint8_t>{});
    return {};
}

void SetReadBytes(XmlElement* read, const std::vector<uint8_t>& bytes) {
    // Writes back under the encoding the element already carries, so the fault changes the byte
    // count and not the format.
    if (read->Get("b64")) {
        read->Set("b64", ToBase64(bytes));
    } else {
        read->Set("data", ToHex(bytes));
    }
}

XmlElement* FirstRead(XmlElement* reply) {
    for (auto& child : reply->children) {
        if (IsRead(child)) return &child;
    }
    return nullptr;
}

// A write step is a <wr> not followed by the <rd> it addressed.
XmlElement* FirstWriteStep(XmlElement* reply) {
    auto& children = reply->children;
    for (size_t i = 0; i < children.size(); ++i) {
        // A <wr> directly before a <rd> only belongs to that read, so it is passed over; in wr,
        // rd, wr the third element is the first write step.
        bool paired = i + 1 < children.size() && IsRead(children[i + 1]);
        if (children[i].name == "wr" && !paired) return &children[i];
    }
    return nullptr;
}

}  // namespace

// Edits a finished reply in place according to the fault's kind. Kinds not listed here leave it
// untouched, as do those that find no element to work on.
void ShapeRmiReply(const FaultSpec& fault, XmlElement* reply) {
    auto& children = reply->children;
    switch (fault.kind) {
        case FaultKind::kRmiExtra:
            // Repeats the last step, or adds a lone write step when the reply has none. The
            // conditional yields a copy, so growing the vector can't invalidate the element being
            // added.
            children.push_back(children.empty() ? XmlElement{"wr", {{"count", "2"}}, {}} : children.back());
            break;
        case FaultKind::kRmiLong:
        case FaultKind::kRmiShort:
            if (XmlElement* read = FirstRead(reply)) {
                std::vector<uint8_t> bytes = ReadBytes(*read);
                // Only the first read changes: 01 02 becomes 01 02 EE when long and 01 when short.
                // A read that is already empty stays empty when shortened.
                if (fault.kind == FaultKind::kRmiLong) {
                    bytes.push_back(kExtraByte);
                } else if (!bytes.empty()) {
                    bytes.pop_back();
                }
                SetReadBytes(read, bytes);
            }
            break;
        case FaultKind::kRmiMismatch:
            // Swaps one step's kind and keeps the step count: a write step becomes a read, and
            // only a reply without one has its first read turned into a write.
            if (XmlElement* write = FirstWriteStep(reply)) {
                *write = XmlElement{"rd", {{"data", "00"}, {"status", "00"}}, {}};
            } else if (XmlElement* read = FirstRead(reply)) {
                *read = XmlElement{"wr", {{"count", "1"}}, {}};
            }
            break;
        case FaultKind::kRmiEmpty:
            children.clear();
            break;
        case FaultKind::kRmiMissing:
            if (!children.empty()) children.pop_back();
            break;
        case FaultKind::kRmiErr: {
            // The error sits on the first step, or on the reply itself when there are no steps to
            // carry it.
            XmlElement* target = children.empty() ? reply : &children.front();
            target->Set("err", std::to_string(fault.code));
            target->Set("err_msg", fault.message);
            break;
        }
        case FaultKind::kRmiStatus: {
            // Two hex digits and the terminator; the mask keeps the code within them, so 0x1FF is
            // sent as FF.
            char status[3];
            std::snprintf(status, sizeof status, "%02X", fault.code & 0xFF);
            for (auto& child : children) {
                if (IsRead(child)) child.Set("status", status);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace vbench
