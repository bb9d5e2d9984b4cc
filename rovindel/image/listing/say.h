#pragma once

#include "rovindel/image/container/serialize.h"

namespace rovindel {

// A printf-style diagnostic line to the listing converter's text sink.
void Say(const ContainerTextSink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace rovindel
