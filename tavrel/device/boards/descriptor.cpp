/*
 * Keeps a board's identity in fixed-size text buffers and derives copies, equality and a hash from
 * it. Equality and hash use the type, serial number and stored display name; host and port count
 * only through the display name.
 */
#include "tavrel/device/boards/descriptor.h"

#include <cstdio>
#include <cstring>

namespace Shared {

namespace {

// Source and buffer must not overlap, which is why assignment and CopyTo turn away a self-copy.
void CopyText(char* buffer, size_t size, const char* text) {
    std::snprintf(buffer, size, "%s", text != nullptr ? text : "");
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

uint32_t FoldedTextHash(const char* text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char* c = OrEmpty(text); *c != '\0'; ++c) {
        // Without the cast, a signed char of 0x80 or above would be sign-extended and flip the
        // upper hash bits too.
        hash ^= static_cast<uint8_t>(*c);
        hash *= 1099511628211ull;
    }
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

HbxDescriptor::HbxDescriptor() = default;

HbxDescriptor::HbxDescriptor(const IHbxDescriptor* other) {
    if (other != nullptr) other->CopyTo(this);
}

HbxDescriptor::HbxDescriptor(const HbxDescriptor& other) : IHbxDescriptor() {
    other.CopyTo(this);
}

HbxDescriptor& HbxDescriptor::operator=(const HbxDescriptor& other) {
    if (this != &other) other.CopyTo(this);
    return *this;
}

const char* HbxDescriptor::GetDisplayName() {
    // snprintf cuts a long host name instead of running past the buffer.
    if (connectionType_ == kConnectionNetwork) {
        // Host "board" with port 5000 gives "board:5000". The name is rebuilt on each call,
        // replacing one set by SetDisplayName, and GetHash and Equals see a changed host or port
        // only after that.
        std::snprintf(displayName_, static_cast<size_t>(displayNameCapacity_), "%s:%d", hostName_, port_);
    }
    return displayName_;
}

uint32_t HbxDescriptor::GetHash() const {
    // Covers the same three fields as Equals, so equal descriptors hash alike; change both
    // together. The unsigned products wrap harmlessly.
    uint32_t hash = static_cast<uint32_t>(connectionType_) * 397u ^ FoldedTextHash(serialNumber_);
    return hash * 397u ^ FoldedTextHash(displayName_);
}

bool HbxDescriptor::Equals(const IHbxDescriptor* other) const {
    if (other == nullptr || other->GetConnectionType() != connectionType_) return false;
    if (std::strcmp(OrEmpty(other->GetSerialNumber()), serialNumber_) != 0) return false;
    // The other's display name is read as stored: only a descriptor of this
    // kind has one, and comparing must not rewrite it.
    const auto* same = dynamic_cast<const HbxDescriptor*>(other);
    // A descriptor of another kind therefore matches only while this display name is empty.
    return std::strcmp(same != nullptr ? same->displayName_ : "", displayName_) == 0;
}

void HbxDescriptor::CopyTo(IHbxDescriptor* other) const {
    // The cast also turns a null argument into null, so one test covers null, other kinds and
    // self.
    auto* target = dynamic_cast<HbxDescriptor*>(other);
    if (target == nullptr || target == this) return;
    target->connectionType_ = connectionType_;
    CopyText(target->serialNumber_, sizeof(target->serialNumber_), serialNumber_);
    CopyText(target->displayName_, sizeof(target->displayName_), displayName_);
    CopyText(target->hostName_, sizeof(target->hostName_), hostName_);
    target->port_ = port_;
}

void HbxDescriptor::SetSerialNumber(const char* text) {
    CopyText(serialNumber_, sizeof(serialNumber_), text);
}

void HbxDescriptor::SetHostName(const char* text) {
    CopyText(hostName_, sizeof(hostName_), text);
}

void HbxDescriptor::SetDisplayName(const char* text) {
    CopyText(displayName_, sizeof(displayName_), text);
}

}  // namespace Shared
