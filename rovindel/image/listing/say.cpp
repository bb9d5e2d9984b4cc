/*
 * Formats printf-style arguments into one string and passes it to the sink; with an empty sink the
 * text is dropped.
 */
#include "rovindel/image/listing/say.h"

#include <cstdarg>

#include "rovindel/engine/format.h"

namespace rovindel {

void Say(const ContainerTextSink& sink, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string text = FormatTextV(format, arguments);
    va_end(arguments);
    if (sink) sink(text);
}

}  // namespace rovindel
