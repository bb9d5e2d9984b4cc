/*
 * Reads the register defaults held in page-content containers. PageContentFits checks a content
 * before its values are walked, because the counts alone decide how far the reading goes.
 * BuildPageRegisterList flattens the pages into one list, ordered by page, register and value
 * index.
 */
#include "rovindel/image/container/page_content.h"

namespace rovindel {

namespace {

uint16_t CountOf(const uint8_t* content, size_t reg) {
    // Register 2's count is at 1 + 2 * 2, so in bytes 5 and 6, low byte first.
    const uint8_t* at = content + kPageContentCountsOffset + 2 * reg;
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

}  // namespace

bool PageContentFits(const GeneralContent& content) {
    if (content.Size() == 0) return true;
    if (content.Size() < kPageContentValuesOffset) return false;
    uint64_t values = 0;
    for (size_t reg = 0; reg < kPageRegisters; ++reg) values += CountOf(content.Data(), reg);
    return values <= content.Size() - kPageContentValuesOffset;
}

const ContainerEntry* FindPageContent(const ContainerList& pages, uint32_t page) {
    for (const ContainerEntry& entry : pages) {
        // Ends the search, so pages listed after an empty content are not found.
        if (entry.content->Size() == 0) return nullptr;
        if (entry.content->Data()[0] == page) return &entry;
    }
    return nullptr;
}

PageRegisterList BuildPageRegisterList(const ContainerList& pages) {
    PageRegisterList list;
    for (uint32_t page = 0; page < kPageRegisters; ++page) {
        const ContainerEntry* entry = FindPageContent(pages, page);
        if (entry == nullptr || !PageContentFits(*entry->content)) continue;
        const uint8_t* content = entry->content->Data();
        // Runs on across registers, since values are packed without gaps: counts 2, 0, 1 put
        // register 2's value at byte 515.
        size_t next = kPageContentValuesOffset;
        for (size_t reg = 0; reg < kPageRegisters; ++reg) {
            const uint16_t count = CountOf(content, reg);
            for (uint16_t index = 0; index < count; ++index) {
                // Page 2, register 3 gives address 2 * 256 + 3 = 515.
                list.push_back({static_cast<uint16_t>(page * 256 + reg), index, content[next++]});
            }
        }
    }
    return list;
}

}  // namespace rovindel
