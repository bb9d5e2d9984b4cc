#include "tplxapi/engine/handle_uses.h"

platform::HandleTable& TplxHandles() {
    // Never destroyed: flat calls may come from threads that outlive static destruction.
    static platform::HandleTable* table = new platform::HandleTable();
    return *table;
}
