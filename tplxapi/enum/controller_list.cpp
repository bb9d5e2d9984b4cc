#include "tplxapi/enum/controller_list.h"

// No local transport enumerates yet, so every list is empty.
void TplxController_ListCreate(TplxControllerDescriptor** records, uint32_t* count) {
    if (!records || !count) return;
    *records = nullptr;
    *count = 0;
}

void TplxController_ListDestroy(TplxControllerDescriptor* records) {
    // Nothing is handed out yet; a null block is ignored in any case.
    (void)records;
}
