/*
 * Hands out one function-local static, so its callers share text.
 */
#include "tavrel/log/buffer.h"

LogBuffer& LogBuffer::Instance() {
    static LogBuffer buffer;
    return buffer;
}
