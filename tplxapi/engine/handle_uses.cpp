#include "tplxapi/engine/handle_uses.h"

#include "platform/memory/immortal.h"

platform::HandleTable& TplxHandles() {
    // Never destroyed: flat calls may come from threads that outlive static
    // destruction. Kept in the library's own storage, so unloading the library
    // leaves nothing behind once its handles are gone.
    static platform::Immortal<platform::HandleTable> table;
    return table.get();
}
