#pragma once

#include <cstdint>

#include "tplx/tplx_descriptor.h"
#include "tplx/tplx_error.h"

// The descriptor lists and record arrays the library hands to its callers.
namespace kelvo {

// A new list, entered in the process's list registry and populated. Null out: 45.
EError CreateRegisteredDescriptorList(ITplxControllerDescriptorList** list);
// Removes a registered list and deletes it; a pointer the registry does not
// hold is ignored. Always 0.
EError DestroyRegisteredDescriptorList(ITplxControllerDescriptorList* list);
// True while the list is registered (made here and not destroyed).
bool IsRegisteredDescriptorList(const ITplxControllerDescriptorList* list);
// Library unload: deletes every list still registered.
void ReleaseRegisteredDescriptorLists();

// Nothing happens unless both pointers are given. Otherwise one record per
// RMI-capable device (null and 0 when there is none). Each array is one block
// that owns copies of its texts, so arrays of different calls never share
// memory and stay valid until their own release.
void CreateDescriptorArray(TplxControllerDescriptor** records, uint32_t* count);
// Releases an array from CreateDescriptorArray; null or a pointer that is not
// such an array is ignored.
void DestroyDescriptorArray(TplxControllerDescriptor* records);

}  // namespace kelvo
