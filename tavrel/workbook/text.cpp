#include "tavrel/workbook/text.h"

#include <algorithm>

namespace Biff {

std::u16string Widen(const std::string& text) {
    std::u16string wide(text.size(), u'\0');
    std::transform(text.begin(), text.end(), wide.begin(),
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    return wide;
}

std::string Narrow(const std::u16string& text) {
    std::string narrow(text.size(), '\0');
    std::transform(text.begin(), text.end(), narrow.begin(),
                   [](char16_t c) { return c <= 0xFF ? static_cast<char>(c) : '?'; });
    return narrow;
}

namespace {

// Appends `count` characters of the given width from `offset`; the caller has checked the room.
void AppendCharacters(Bytes data, std::size_t offset, std::size_t count, bool wide, std::u16string& out) {
    const std::uint8_t* p = data.data() + offset;
    if (wide) {
        for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    } else {
        for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<char16_t>(p[i]));
    }
}

}  // namespace

bool ShortText::Read(Bytes data, std::size_t& offset) {
    std::uint8_t count = 0;
    if (!ReadLe(data, offset, count) || !ReadLe(data, offset + 1, options)) return false;
    const bool wide = IsWide();
    const std::size_t bytes = static_cast<std::size_t>(count) * (wide ? 2 : 1);
    if (data.size() - (offset + 2) < bytes) return false;
    std::u16string characters;
    AppendCharacters(data, offset + 2, count, wide, characters);
    if (wide) {
        text16 = std::move(characters);
        text8.clear();
    } else {
        text8 = Narrow(characters);
        text16.clear();
    }
    offset += 2 + bytes;
    return true;
}

bool LongText::Read(Bytes data, std::size_t& offset, std::span<const std::uint32_t> continuations) {
    std::uint16_t count = 0;
    std::uint8_t flags = 0;
    if (!ReadLe(data, offset, count) || !ReadLe(data, offset + 2, flags)) return false;
    std::size_t position = offset + 3;
    runCount = 0;
    extensionSize = 0;
    if ((flags & 0x08) != 0) {
        if (!ReadLe(data, position, runCount)) return false;
        position += 2;
    }
    if ((flags & 0x04) != 0) {
        if (!ReadLe(data, position, extensionSize)) return false;
        position += 4;
    }

    // The characters, piece by piece: each CONTINUE boundary inside them starts
    // a piece with its own option byte.
    const bool firstWide = (flags & 0x01) != 0;
    bool wide = firstWide;
    bool beyondLatin1 = false;
    std::u16string characters;
    characters.reserve(std::min<std::size_t>(count, data.size() - std::min(position, data.size())));
    std::size_t remaining = count;
    while (true) {
        // A boundary right where the characters start also begins a piece.
        const auto boundary = std::lower_bound(continuations.begin(), continuations.end(), position);
        const std::size_t pieceEnd = boundary == continuations.end() ? data.size() : *boundary;
        const std::size_t width = wide ? 2 : 1;
        const std::size_t fit = std::min(remaining, (pieceEnd - position) / width);
        const std::size_t before = characters.size();
        AppendCharacters(data, position, fit, wide, characters);
        if (wide) {
            beyondLatin1 = beyondLatin1 || std::any_of(characters.begin() + static_cast<std::ptrdiff_t>(before),
                                                       characters.end(), [](char16_t c) { return c > 0xFF; });
        }
        remaining -= fit;
        position += fit * width;
        if (remaining == 0) break;
        // More characters, yet the piece is used up: a new piece must start right here.
        if (position != pieceEnd || pieceEnd == data.size()) return false;
        std::uint8_t pieceFlags = 0;
        if (!ReadLe(data, position, pieceFlags)) return false;
        wide = (pieceFlags & 0x01) != 0;
        ++position;
    }

    // Runs and extension bytes may cross boundaries without an option byte.
    const std::size_t skipped = static_cast<std::size_t>(runCount) * 4 + extensionSize;
    if (data.size() - position < skipped) return false;
    position += skipped;

    // The first piece fixes the width, unless a later 16-bit piece holds characters
    // that have no 8-bit form: then the string stays 16-bit rather than lose them.
    if (firstWide || beyondLatin1) {
        options = static_cast<std::uint8_t>(flags | 0x01);
        text16 = std::move(characters);
        text8.clear();
    } else {
        options = flags;
        text8 = Narrow(characters);
        text16.clear();
    }
    offset = position;
    return true;
}

}  // namespace Biff
