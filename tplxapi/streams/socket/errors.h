#pragma once

#include <string>

#include "tplx/tplx_error.h"

// Socket failures the stream reports with codes and texts of their own. The
// "...with error: N" texts of the other failures carry the Linux errno value
// (or the getaddrinfo code) in place of a Windows Sockets code.
struct SocketErrorMapping {
    EError code;
    const char* text;
};

// The mapping of an errno value; false when the value is not mapped.
bool MapSocketErrno(int error, SocketErrorMapping* mapping);
// The mapping of a getaddrinfo result; false when not mapped.
bool MapAddressInfoError(int error, SocketErrorMapping* mapping);
