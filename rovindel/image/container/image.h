#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rovindel/image/container/content.h"
#include "rovindel/image/container/layout.h"
#include "rovindel/image/page_register_list.h"

namespace rovindel {

// One container as parsed or queued: a copy of its descriptor, of its extra
// data and of its content.
struct ContainerEntry {
    ContainerDescriptor descriptor;
    std::vector<uint8_t> extra;
    std::shared_ptr<const GeneralContent> content = MakeContent(0, {});

    uint16_t Id() const { return descriptor.Id(); }
};

using ContainerList = std::vector<ContainerEntry>;

// A parsed container image. The top-level list starts with the top-level
// container (id 0), then its children in the order it lists them; the
// bootloader list holds the sub-containers of id 3 and the page-content list
// the children of id 11.
struct ContainerImage {
    std::array<uint8_t, kContainerHeaderSize> header{};
    ContainerList topLevel;
    ContainerList bootloader;
    ContainerList pageContents;
    PageRegisterList pageRegisters;

    // The first container with this id in the top-level list, then in the
    // bootloader list (page contents are never searched); null when absent.
    const ContainerEntry* Find(uint16_t id) const;
    // The page-content container of an RMI page, or null (see page_content.h).
    const ContainerEntry* FindPage(uint32_t page) const;
};

}  // namespace rovindel
