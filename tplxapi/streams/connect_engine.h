#pragma once

#include <cstdint>
#include <memory>

#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"

class CTplxStreamBase;

// What a stream needs of a command engine while it connects: the engine's reply
// collector, the empty line that syncs the bridge, and the identify request (its
// reply fills the stream's cached record). The engine that connects a stream hands
// itself over for that one connect (option eOptionOwnerEngine carries the pointer),
// so the streams never depend on the engine itself.
class IConnectEngine {
  public:
    virtual ~IConnectEngine() = default;
    virtual EError StartResponseCollector() = 0;
    virtual EError SendEmptyCommand() = 0;
    virtual EError Identify(tIdentify* out, uint32_t size) = 0;
    virtual void Disconnect() = 0;
};

// A temporary engine over `stream`, for a stream connected with no engine handed
// over. Defined beside the engine; throws std::bad_alloc like new.
std::unique_ptr<IConnectEngine> MakeConnectEngine(CTplxStreamBase& stream);
