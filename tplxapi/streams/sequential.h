#pragma once

#include <cstdint>

#include "tplxapi/streams/interface.h"

// The byte-stream face of a stream. Results are Windows error numbers, not
// HRESULTs: 0, 1460 (ERROR_TIMEOUT) or 31 (ERROR_GEN_FAILURE).
inline constexpr TplxGuid kIidSequentialStream = {
    0x0C733A30, 0x2A1C, 0x11CE, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr int32_t kSequentialOk = 0;
inline constexpr int32_t kSequentialTimeout = 1460;
inline constexpr int32_t kSequentialFailure = 31;

class ISequentialStreamFace {
  public:
    virtual int32_t QueryInterface(const TplxGuid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual int32_t Read(void* buffer, uint32_t size, uint32_t* bytesRead) = 0;
    virtual int32_t Write(const void* data, uint32_t size, uint32_t* bytesWritten) = 0;

  protected:
    ~ISequentialStreamFace() = default;  // lives as long as its stream
};
