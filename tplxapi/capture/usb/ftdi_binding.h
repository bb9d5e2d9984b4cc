#pragma once

#include <memory>

#include "platform/ftdi/device.h"

// The FTDI library as the capture ports share it: bound on the first use of the
// process and let go with the last.
using CaptureFtdiBackendMaker = std::unique_ptr<platform::FtdiBackend> (*)();

// Takes one use; null when the library cannot be bound (the use is not taken then).
std::shared_ptr<platform::FtdiBackend> AcquireCaptureFtdi();
// Gives one use back; the last one frees the backend.
void ReleaseCaptureFtdi();
// Tests put a backend of their own in place of the platform's (null: the platform's).
void SetCaptureFtdiBackendMaker(CaptureFtdiBackendMaker maker);
