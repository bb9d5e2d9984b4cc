/*
 * Builds the fixed-size record for one queued text; a null text gives an empty one, and fields not
 * set here stay zero.
 */
#include "tplxapi/streams/event_record.h"

#include <cstring>

StreamEventRecord MakeStreamEventRecord(const char* text, uint32_t deviceHandle) {
    StreamEventRecord record{};
    record.size = 44;
    record.handle = deviceHandle;
    record.eventGuid = kStreamEventGuid;
    size_t length = text ? strnlen(text, kStreamEventMaxText) : 0;
    std::memcpy(record.text, text ? text : "", length);
    record.text[length] = '\0';
    record.textLength = static_cast<uint32_t>(length);
    return record;
}
