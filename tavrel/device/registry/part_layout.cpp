#include "tavrel/device/registry/part_layout.h"

std::optional<PartLayout> LayOutPart(const RegisterId& id, std::span<const int> sizes, size_t length) {
    if (id.partIndex < 0 || static_cast<size_t>(id.partIndex) >= sizes.size()) return std::nullopt;
    const size_t index = static_cast<size_t>(id.partIndex);
    PartLayout layout;
    if (id.subpacketMode) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            if (sizes[i] < 0) return std::nullopt;
            if (i < index) layout.start += static_cast<size_t>(sizes[i]);
            layout.whole += static_cast<size_t>(sizes[i]);
        }
        // An offset beyond its sub-packet (a device whose sub-packet is
        // shorter, or absent) must not reach into the next one.
        if (id.byteOffset < 0 || id.byteOffset >= sizes[index]) return std::nullopt;
        layout.start += static_cast<size_t>(id.byteOffset);
    } else {
        // A packet register: the part index numbers its bytes.
        layout.whole = sizes.size();
        layout.start = index;
    }
    if (length > layout.whole - layout.start) return std::nullopt;
    return layout;
}
