#pragma once

#include "platform/threads/handle_table.h"
#include "tplx/tplx_rmi_transaction.h"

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

// One flat call on a transaction a handle made: null for one deleted, one whose
// handle is destroyed or being destroyed, and anything a handle never made.
class TplxTransactionUse : public platform::OwnedUse<ITplxRmiTransaction> {
  public:
    explicit TplxTransactionUse(ITplxRmiTransaction* transaction) : OwnedUse(TplxHandles(), transaction) {}
};
