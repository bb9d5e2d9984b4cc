// RMI register defaults from a listing's register list.
#include <algorithm>
#include <map>

#include "rovindel/image/listing/hex_listing.h"

namespace rovindel {

std::string KivraHex::GetRegisterList() const {
    std::string list;
    for (uint32_t part = 0;; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, "DOC_REG_LIST_%05X", part);
        const std::string text = symbols_.Text(name);
        if (!symbols_.Has(name) || text.empty()) break;
        list += text;
    }
    return list.empty() ? symbols_.Text("DOC_REG_LIST") : list;
}

// Walks the list with a current page: leaving a page closes it with a final
// entry for register 255 (value 0). A page that comes back later goes on in
// its first object, and every page is handed out once, in the order it first
// appeared, so no two page contents name one page.
size_t KivraHex::BuildPages() {
    pages_.clear();
    const std::string list = GetRegisterList();
    std::map<uint8_t, size_t> objects;  // page -> index in pages_
    std::vector<bool> closed;
    int current = 255;
    bool any = false;
    size_t begin = 0;
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', begin)) {
        const std::string name = list.substr(begin, comma - begin);
        begin = comma + 1;
        if (name.find("PAGESELECT") != std::string::npos) continue;
        const std::string stem = "DOC_REG_" + name;
        const uint16_t address =
            symbols_.Has(stem + "_ADDR") ? static_cast<uint16_t>(symbols_.Value(stem + "_ADDR")) : 0xFFFF;
        const uint8_t value = symbols_.Low(stem + "_DEFAULT_VALUE");
        const uint8_t page = static_cast<uint8_t>(address >> 8);
        if (any && page != current) {
            const size_t left = objects.at(static_cast<uint8_t>(current));
            if (!closed[left]) {
                closed[left] = true;
                pages_[left].entries.emplace_back(static_cast<uint16_t>(current * 256 + 255), 0);
                pages_[left].counts[255] = 1;
            }
        }
        auto found = objects.find(page);
        if (found == objects.end()) {
            PageObject object;
            object.page = page;
            found = objects.emplace(page, pages_.size()).first;
            pages_.push_back(std::move(object));
            closed.push_back(false);
        }
        PageObject& object = pages_[found->second];
        ++object.counts[address & 0xFF];
        object.entries.emplace_back(address, value);
        current = page;
        any = true;
    }
    return pages_.size();
}

// Page number, 256 u16 counts, then the values register by register (the
// order a reader assigns them in; a list out of register order keeps each
// value with its register).
std::vector<uint8_t> KivraHex::PageContentBytes(const PageObject& page) {
    std::vector<uint8_t> bytes(1 + 2 * page.counts.size(), 0);
    bytes[0] = page.page;
    for (size_t r = 0; r < page.counts.size(); ++r) {
        bytes[1 + 2 * r] = static_cast<uint8_t>(page.counts[r]);
        bytes[2 + 2 * r] = static_cast<uint8_t>(page.counts[r] >> 8);
    }
    std::vector<std::pair<uint16_t, uint8_t>> entries = page.entries;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return (a.first & 0xFF) < (b.first & 0xFF); });
    for (const auto& entry : entries) bytes.push_back(entry.second);
    return bytes;
}

}  // namespace rovindel
