/*
 * Builds descriptor-style PDT blocks in a register image and parses the text that describes the
 * functions in them. ParseDescriptorFunction splits a line into words, collects them in a local
 * DescriptorFunction and hands it over only when the whole line is valid. WriteDescriptorPdt takes
 * a list of such functions, serialises them page by page, puts a four-byte header before each
 * page's bytes and copies the result into the image. The two share no state and meet only in the
 * DescriptorFunction type.
 */
#include "module/descriptor_pdt.h"

#include <map>

#include "byte_text.h"

namespace vbench {
namespace {

constexpr uint8_t kProperties = 0xEF;

// Runs of spaces collapse, since empty pieces are dropped for ' ', while another separator keeps
// them: "data::5" split at ':' gives "data", "" and "5". The pieces are views into the caller's
// text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The <= lets a trailing separator yield a last empty piece: for "data:" start reaches 5, the
    // size, and substr gives "".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (separator != ' ' || end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool Number(std::string_view text, uint64_t max, uint64_t* out) {
    return ParseNumber(text, max, out);
}

}  // namespace

std::vector<DescriptorBlock> WriteDescriptorPdt(const std::vector<DescriptorFunction>& functions,
                                                std::vector<uint8_t>* image) {
    // Ordered by page, so the blocks come back in ascending page order; within a page the
    // functions keep their input order.
    std::map<uint8_t, std::vector<uint8_t>> pages;
    for (const DescriptorFunction& function : functions) {
        std::vector<uint8_t>& bytes = pages[function.page];
        const size_t length = function.groups.size() * 4;
        // Interrupts 2 with version 1 packs to 0x22.
        bytes.insert(bytes.end(), {0, function.number,
                                   static_cast<uint8_t>((function.interrupts & 7) | (function.version & 3) << 5),
                                   function.register_page, static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(length >> 8)});
        for (const RegisterGroup& group : function.groups) {
            bytes.insert(bytes.end(), {static_cast<uint8_t>((group.kind & 7) | (group.packet ? 0x80 : 0)),
                                       group.address, static_cast<uint8_t>(group.count),
                                       static_cast<uint8_t>(group.count >> 8)});
        }
    }
    std::vector<DescriptorBlock> blocks;
    for (const auto& [page, bytes] : pages) {
        const uint16_t first = static_cast<uint16_t>(page << 8 | kProperties);
        std::vector<uint8_t> block = {0x80, 0, static_cast<uint8_t>(bytes.size()),
                                      static_cast<uint8_t>(bytes.size() >> 8)};
        block.insert(block.end(), bytes.begin(), bytes.end());
        // The cast wraps at 16 bits, so a block on page 0xFF goes on at 0x0000 after 0xFFFF. The
        // image must already have an element for each address reached, as operator[] does not
        // check.
        for (size_t i = 0; i < block.size(); ++i) (*image)[static_cast<uint16_t>(first + i)] = block[i];
        blocks.push_back({first, static_cast<uint32_t>(block.size())});
    }
    return blocks;
}

bool ParseDescriptorFunction(std::string_view value, DescriptorFunction* out, std::string* why) {
    auto words = Split(value, ' ');
    DescriptorFunction function;
    uint64_t number = 0;
    bool page_given = false, registers_given = false;
    if (words.empty() || !Number(words[0], 0xFF, &number) || number == 0) {
        *why = "expects a function number, page=, registers=, interrupts=, version= and KIND:ADDRESS:COUNT[:packet] groups";
        return false;
    }
    function.number = static_cast<uint8_t>(number);
    for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        size_t equals = word.find('=');
        if (equals != std::string_view::npos) {
            std::string_view name = word.substr(0, equals);
            uint64_t max = name == "interrupts" ? 7 : name == "version" ? 3 : 0xFF;
            uint8_t* field = name == "page"         ? &function.page
                             : name == "registers"  ? &function.register_page
                             : name == "interrupts" ? &function.interrupts
                             : name == "version"    ? &function.version
                                                    : nullptr;
            if (field == nullptr || !Number(word.substr(equals + 1), max, &number)) {
                *why = "bad field '" + std::string(word) + "'";
                return false;
            }
            *field = static_cast<uint8_t>(number);
            // A flag is needed because page=0 is valid, so the value alone cannot show whether the
            // field was given.
            page_given = page_given || name == "page";
            registers_given = registers_given || name == "registers";
            continue;
        }
        auto parts = Split(word, ':');
        static const std::map<std::string_view, uint8_t> kinds = {
            {"data", 0}, {"command", 1}, {"query", 2}, {"control", 3}};
        RegisterGroup group;
        uint64_t address = 0, count = 0;
        // Fewer than three parts skips the lookup and leaves end(), which makes the condition
        // below stop before it reads parts[1] or parts[2].
        auto kind = parts.size() >= 3 ? kinds.find(parts[0]) : kinds.end();
        if (kind == kinds.end() || parts.size() > 4 || !Number(parts[1], 0xFF, &address) ||
            !Number(parts[2], 0xFFFF, &count) || (parts.size() == 4 && parts[3] != "packet")) {
            *why = "bad register group '" + std::string(word) + "' (KIND:ADDRESS:COUNT[:packet])";
            return false;
        }
        group.kind = kind->second;
        group.address = static_cast<uint8_t>(address);
        group.count = static_cast<uint16_t>(count);
        group.packet = parts.size() == 4;
        function.groups.push_back(group);
    }
    if (!page_given) {
        *why = "needs page=";
        return false;
    }
    // Decided after the loop, so registers= may stand before or after page=.
    if (!registers_given) function.register_page = function.page;
    *out = function;
    return true;
}

}  // namespace vbench
