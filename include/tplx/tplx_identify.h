/* The bridge's identify record, as returned by Tplx_Identify and the
   controller-information calls. Older callers pass only the first 120 or 128
   bytes; the fields beyond are then left untouched. */
#ifndef TPLX_TPLX_IDENTIFY_H
#define TPLX_TPLX_IDENTIFY_H

#include <stddef.h>
#include <stdint.h>

#define TPLX_IDENTIFY_INFO_SIZE 100
/* Sizes an older caller may pass. */
#define TPLX_IDENTIFY_SIZE_V1 120u
#define TPLX_IDENTIFY_SIZE_V2 128u
#define TPLX_IDENTIFY_SIZE 132u

typedef struct tIdentify {
    /* The bridge's "id" is stored as one little-endian 32-bit value over
       bridgeType and reserved, so reserved holds its high 16 bits. */
    uint16_t bridgeType;
    uint16_t reserved;
    uint32_t firmwareMajor;
    uint32_t firmwareMinor;
    uint32_t protocolMajor;
    uint32_t protocolMinor;
    /* NUL-terminated when shorter than the field. */
    char info[TPLX_IDENTIFY_INFO_SIZE];
    uint32_t boardRevision;
    uint32_t serialNumber;
    uint32_t firmwareBuild;
} tIdentify;

#ifdef __cplusplus
#define TPLX_IDENTIFY_ASSERT(cond, text) static_assert(cond, text)
#else
#define TPLX_IDENTIFY_ASSERT(cond, text) _Static_assert(cond, text)
#endif
/* The layout is the bridge driver's and the callers': never let it move. */
TPLX_IDENTIFY_ASSERT(sizeof(tIdentify) == 132, "tIdentify is 132 bytes");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, bridgeType) == 0, "bridgeType at 0");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, reserved) == 2, "reserved at 2");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, firmwareMajor) == 4, "firmwareMajor at 4");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, firmwareMinor) == 8, "firmwareMinor at 8");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, protocolMajor) == 12, "protocolMajor at 12");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, protocolMinor) == 16, "protocolMinor at 16");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, info) == 20, "info at 20");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, boardRevision) == 120, "boardRevision at 120");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, serialNumber) == 124, "serialNumber at 124");
TPLX_IDENTIFY_ASSERT(offsetof(tIdentify, firmwareBuild) == 128, "firmwareBuild at 128");
#undef TPLX_IDENTIFY_ASSERT

#endif /* TPLX_TPLX_IDENTIFY_H */
