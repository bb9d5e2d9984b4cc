#pragma once

#include <cstddef>
#include <cstdint>

#include "rovindel/image/container/image.h"

namespace rovindel {

// A page-content container (id 12) holds one RMI page's register defaults:
// byte 0 the page number, then 256 u16 counts (register r's at 1 + 2r), then
// from byte 513 the values, one byte each, register 0's first.
constexpr size_t kPageContentCountsOffset = 1;
constexpr size_t kPageContentValuesOffset = 513;
constexpr size_t kPageRegisters = 256;

// An empty content (which ends a page walk) or one whose counts and values
// lie inside it.
bool PageContentFits(const GeneralContent& content);

// The first page-content container for `page`; the walk ends at an empty one.
// Pages are searched by number, so a page beyond the number of listed pages
// (pages 0, 1 and 5) is still found.
const ContainerEntry* FindPageContent(const ContainerList& pages, uint32_t page);

// One entry per default value of every page 0-255 that the list holds. The
// contents must have passed PageContentFits.
PageRegisterList BuildPageRegisterList(const ContainerList& pages);

}  // namespace rovindel
