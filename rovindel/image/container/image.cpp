/*
 * Looks up containers of a parsed image by id or page number; the pointers returned lead into its
 * lists and may dangle once a list grows.
 */
#include "rovindel/image/container/image.h"

#include "rovindel/image/container/page_content.h"

namespace rovindel {

const ContainerEntry* ContainerImage::Find(uint16_t id) const {
    for (const ContainerList* list : {&topLevel, &bootloader}) {
        for (const ContainerEntry& entry : *list) {
            if (entry.Id() == id) return &entry;
        }
    }
    return nullptr;
}

const ContainerEntry* ContainerImage::FindPage(uint32_t page) const { return FindPageContent(pageContents, page); }

}  // namespace rovindel
