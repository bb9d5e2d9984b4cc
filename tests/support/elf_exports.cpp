/*
 * Parses an ELF64 image held in memory: the section headers lead to the dynamic symbol table,
 * whose link field leads to the string table with the names. Offsets and sizes come from the image
 * itself, so they are checked against its length before use, and a bad one ends the parse with
 * nullopt. The names come back as sorted sets, which the comparison and printing helpers rely on.
 */
#include "support/elf_exports.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <ios>
#include <iterator>

namespace orvane::test {

namespace {

template <class T>
std::optional<T> At(std::span<const uint8_t> image, uint64_t offset) {
    // Testing the offset first keeps the subtraction from wrapping around. With 100 bytes and
    // offset 96, 4 remain, so an 8-byte value is refused.
    if (offset > image.size() || image.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // Copying avoids a misaligned access, as the offset may be any number.
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

bool Fits(std::span<const uint8_t> image, uint64_t offset, uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    // Opening at the end makes tellg return the file's size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return {};
    return bytes;
}

std::optional<std::set<std::string>> DynamicExports(std::span<const uint8_t> image, ExportKind kind) {
    const auto header = At<Elf64_Ehdr>(image, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(Elf64_Shdr) ||
        !Fits(image, header->e_shoff, uint64_t{header->e_shnum} * sizeof(Elf64_Shdr))) {
        return std::nullopt;
    }
    // The optional is dereferenced unchecked: the header test above proved that the whole section
    // table fits, so callers must pass an index below e_shnum.
    auto section = [&](uint64_t index) {
        return *At<Elf64_Shdr>(image, header->e_shoff + index * sizeof(Elf64_Shdr));
    };
    for (uint16_t i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        if (symbols.sh_link >= header->e_shnum || symbols.sh_entsize != sizeof(Elf64_Sym) ||
            !Fits(image, symbols.sh_offset, symbols.sh_size)) {
            return std::nullopt;
        }
        const Elf64_Shdr strings = section(symbols.sh_link);
        if (!Fits(image, strings.sh_offset, strings.sh_size)) return std::nullopt;
        std::set<std::string> names;
        // A trailing piece shorter than one symbol is ignored.
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            const Elf64_Sym symbol = *At<Elf64_Sym>(image, symbols.sh_offset + at);
            if (symbol.st_name >= strings.sh_size) return std::nullopt;
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Undefined symbols are imports, and local or non-default-visibility ones are not part
            // of the interface.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
                (kind == ExportKind::kFunctions && ELF64_ST_TYPE(symbol.st_info) != STT_FUNC)) {
                continue;
            }
            const char* name =
                reinterpret_cast<const char*>(image.data() + strings.sh_offset + symbol.st_name);
            const size_t room = strings.sh_size - symbol.st_name;
            // The search for the terminator stops at the table's end; finding none there means the
            // name is cut off.
            const size_t length = strnlen(name, room);
            if (length == room) return std::nullopt;  // runs off the string table
            if (length > 0) names.emplace(name, length);
        }
        return names;
    }
    // Without a dynamic symbol table the result is nullopt, which differs from the empty set of a
    // table that exports nothing.
    return std::nullopt;
}

std::optional<std::set<std::string>> DynamicExportsOfFile(const std::string& path, ExportKind kind) {
    // An unreadable file gives an empty image, which fails the header check and so yields nullopt.
    return DynamicExports(ReadFileBytes(path), kind);
}

std::set<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    // set_difference needs both ranges sorted alike, which std::set guarantees.
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.begin()));
    return out;
}

std::string Join(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += name + " ";
    return out;
}

}  // namespace orvane::test
