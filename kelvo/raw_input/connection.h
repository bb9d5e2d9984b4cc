#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kelvo/hid/connection.h"

// A digitizer collection opened for listening. Linux has no raw-input service,
// so the "raw-input devices of the system" are the collection views the
// process has open for listening, each known by a handle of its own.
namespace kelvo {

// 0 means none.
using RawInputDeviceHandle = uintptr_t;

class CRawInputConnection : public CHIDConnection {
  public:
    CRawInputConnection();
    explicit CRawInputConnection(std::shared_ptr<platform::HidBackend> backend);
    ~CRawInputConnection() override;

    // As the base; an open view is listed (with a new handle) until Close.
    EHidStatus Open(const std::string& path, bool queryOnly, uint32_t timeoutMs) override;
    void Close() override;

    // The first listed view with this connection's vendor ID, product ID,
    // usage page and usage. The path must match too, so that a second module
    // of the same product never answers for this one. 0 (logged) when none.
    RawInputDeviceHandle GetRawInputDeviceHandle() const;

  private:
    void Unlist();

    RawInputDeviceHandle listed_ = 0;
};

}  // namespace kelvo
