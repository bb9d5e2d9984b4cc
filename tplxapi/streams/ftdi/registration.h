#pragma once

#include "tplxapi/streams/ftdi/stream.h"

// Plugs the FTDI serial stream into the library: the stream factory's maker for
// connection type 2 and the enumeration (after the USB bridges). No arrival or
// removal listener: nothing announces FTDI converters to the controller manager.
void RegisterVexloTransport(FtdiBackendMaker maker);
void UnregisterVexloTransport();
