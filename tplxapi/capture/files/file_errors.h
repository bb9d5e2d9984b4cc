#pragma once

#include <string>

#include "tplx/tplx_error.h"

// A system error number as the capture files report it.
EError FileErrorFromErrno(int error);
// The system's text for it.
std::string ErrnoText(int error);
