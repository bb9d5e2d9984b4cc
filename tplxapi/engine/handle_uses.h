#pragma once

#include "platform/threads/handle_table.h"

class CTplxApi;

// The bridge library's live handles (every CTplxApi registers itself) and the
// flat calls inside them.
platform::HandleTable& TplxHandles();

// One flat call inside a handle: null for null, all ones, a handle that was
// destroyed or is being destroyed, and anything that never was a handle.
class TplxHandleUse : public platform::HandleUse<CTplxApi> {
  public:
    explicit TplxHandleUse(CTplxApi* handle) : HandleUse(TplxHandles(), handle) {}
};
