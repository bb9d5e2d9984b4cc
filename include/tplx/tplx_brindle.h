/* The capture adapters of the bridge library (libTplxApi.so): the flat
   TplxBrindle_ functions over an adapter made by TplxBrindle_CreateByTplxType,
   and the FrameBlock_ functions over a frame block record. Usable from C and
   C++; every function answers an EError unless its declaration says otherwise.

   A null adapter is refused with 30 EErrorInvalidHandle (functions answering a
   pointer answer null, those answering a bool answer false).

   Types: 100 first generation, 101 second generation, 102 Q7740, 202 playback
   of a capture file, 0 the first adapter found attached (Q7740, then second,
   then first generation).

   Option values and extras are pointer-sized: options 10009 (file name) and
   10013 (comment text) take a text pointer, the playback options 10011 and
   10012 a callback and its context. */
#ifndef TPLX_TPLX_BRINDLE_H
#define TPLX_TPLX_BRINDLE_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "tplx/tplx_error.h"

#ifndef TPLX_BRINDLE_API
#define TPLX_BRINDLE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TplxBrindle TplxBrindle;
typedef struct FrameBlock FrameBlock;

/* Adapter types. */
#define TPLX_BRINDLE_PROBE 0
#define TPLX_BRINDLE_VERSION1 100
#define TPLX_BRINDLE_VERSION2 101
#define TPLX_BRINDLE_Q7740 102
#define TPLX_BRINDLE_PLAYBACK 202

/* Options. */
#define TPLX_BRINDLE_OPTION_RX_QUEUE 1            /* get: bytes queued in the driver (needs a connection) */
#define TPLX_BRINDLE_OPTION_TRACE 10000           /* adapter trace bits; extra: Q7740 statistics interval */
#define TPLX_BRINDLE_OPTION_PORT_TRACE 10001      /* port trace bits */
#define TPLX_BRINDLE_OPTION_RESET_COUNT 10002     /* get: port resets (needs a connection) */
#define TPLX_BRINDLE_OPTION_FORCE_FRAME_BLOCK 10003 /* Q7740: write frame blocks without checking each write */
#define TPLX_BRINDLE_OPTION_CHANNELS 10004        /* get: 4 */
#define TPLX_BRINDLE_OPTION_FIRST_DEVICE 10005    /* open FTDI device index 0 */
#define TPLX_BRINDLE_OPTION_DEVICE_INDEX 10006    /* open this FTDI index; all ones: by description */
#define TPLX_BRINDLE_OPTION_BUFFER_SIZE 10007     /* receive ring size in bytes (taken at the next connect) */
#define TPLX_BRINDLE_OPTION_BUFFERED 10008        /* get: bytes in the receive ring (needs a connection) */
#define TPLX_BRINDLE_OPTION_CAPTURE_FILE 10009    /* text: capture file (playback: the file played) */
#define TPLX_BRINDLE_OPTION_CAPTURE 10010         /* bool: capturing on or off */
#define TPLX_BRINDLE_OPTION_COMMENT_CALLBACK 10011 /* playback: comment callback, extra its context */
#define TPLX_BRINDLE_OPTION_KEY_CALLBACK 10012    /* playback: key callback, extra its context */
#define TPLX_BRINDLE_OPTION_COMMENT 10013         /* text: a comment line into the open capture file */

/* Called when a monitored register's value changes: (context, register, value). */
typedef void (*TplxBrindleMonitorCallback)(void* context, int32_t reg, uint16_t value);
/* Playback callbacks: a comment line as it stands in the file (without its line
   end), and a recorded key (time in microseconds, 2 for a release and 0 for a
   press, Windows virtual-key code, scan code). */
typedef void (*TplxBrindleCommentCallback)(void* context, const char* line);
typedef void (*TplxBrindleKeyCallback)(void* context, int64_t timeMicroseconds, uint32_t release, uint32_t virtualKey,
                                       uint32_t scanCode);

TPLX_BRINDLE_API TplxBrindle* TplxBrindle_CreateByTplxType(int type);
TPLX_BRINDLE_API void TplxBrindle_Destroy(TplxBrindle* adapter);
/* The adapter's last error text (valid until its next call); null for a null adapter. */
TPLX_BRINDLE_API const char* TplxBrindle_GetErrorMessage(TplxBrindle* adapter);
TPLX_BRINDLE_API EError TplxBrindle_Connect(TplxBrindle* adapter);
TPLX_BRINDLE_API EError TplxBrindle_Disconnect(TplxBrindle* adapter);
TPLX_BRINDLE_API EError TplxBrindle_Purge(TplxBrindle* adapter);
TPLX_BRINDLE_API EError TplxBrindle_SetOption(TplxBrindle* adapter, int option, intptr_t value, intptr_t extra);
TPLX_BRINDLE_API EError TplxBrindle_GetOption(TplxBrindle* adapter, int option, intptr_t* value, intptr_t extra);
TPLX_BRINDLE_API EError TplxBrindle_SetVoltage(TplxBrindle* adapter, uint32_t millivolts);
TPLX_BRINDLE_API EError TplxBrindle_SetPower(TplxBrindle* adapter, bool on);
TPLX_BRINDLE_API EError TplxBrindle_Read(TplxBrindle* adapter, uint8_t* buffer, uint32_t length, uint32_t* count);
TPLX_BRINDLE_API EError TplxBrindle_ReadPacket(TplxBrindle* adapter, uint8_t* buffer, uint32_t length, uint32_t* count);
/* One ADC profile: 36 values (Q7740: 20); a shorter buffer gets what fits and 28. */
TPLX_BRINDLE_API EError TplxBrindle_ReadAdcConversion(TplxBrindle* adapter, uint16_t* buffer, uint32_t length,
                                                      uint32_t* count);
TPLX_BRINDLE_API EError TplxBrindle_ReadAsicFrameBlock(TplxBrindle* adapter, FrameBlock* block);
TPLX_BRINDLE_API EError TplxBrindle_WriteAsicFrameBlock(TplxBrindle* adapter, FrameBlock* block);
/* One Q7740 frame into `context`, a buffer of 16-bit values: cluster c lands at
   c x column count. It needs cluster count x column count values: 28 x 20 = 560
   with the adapter's default geometry, never more than 28 x 20. Prefer
   TplxBrindle_ReadAdcFrameInto, which knows the buffer's length. */
TPLX_BRINDLE_API EError TplxBrindle_ReadAdcFrame(TplxBrindle* adapter, void* context, intptr_t value, intptr_t ignored,
                                                 uint32_t* frameIndex);
/* As TplxBrindle_ReadAdcFrame into a buffer of `length` values; a cluster that
   would not fit ends the frame with 28 EErrorApplicationBufferOverflow. */
TPLX_BRINDLE_API EError TplxBrindle_ReadAdcFrameInto(TplxBrindle* adapter, uint16_t* buffer, size_t length,
                                                     uint32_t* frameIndex);
/* One image packet: up to 20 values (the column count), board bits, frame, cluster, group. */
TPLX_BRINDLE_API EError TplxBrindle_ReadImagePacket(TplxBrindle* adapter, uint16_t* values, uint32_t* board,
                                                    uint32_t* frame, uint32_t* cluster, uint32_t* group);
TPLX_BRINDLE_API EError TplxBrindle_Query(TplxBrindle* adapter, int id, uint16_t* value);
TPLX_BRINDLE_API EError TplxBrindle_QueryMoraine(TplxBrindle* adapter, uint32_t* value);
TPLX_BRINDLE_API EError TplxBrindle_QueryAsicFirmwareVersion(TplxBrindle* adapter, uint16_t* value);
TPLX_BRINDLE_API EError TplxBrindle_QueryMaskRev(TplxBrindle* adapter, uint16_t* value);
TPLX_BRINDLE_API EError TplxBrindle_RegisterRead(TplxBrindle* adapter, uint16_t reg, uint16_t* value);
TPLX_BRINDLE_API EError TplxBrindle_RegisterWrite(TplxBrindle* adapter, uint16_t reg, uint16_t value, uint16_t mask);
TPLX_BRINDLE_API EError TplxBrindle_RegisterWriteXor(TplxBrindle* adapter, uint16_t reg, const uint16_t* value);
TPLX_BRINDLE_API EError TplxBrindle_MonitoredRegisterAdd(TplxBrindle* adapter, uint16_t reg);
TPLX_BRINDLE_API EError TplxBrindle_MonitoredRegisterRemove(TplxBrindle* adapter, uint16_t reg);
TPLX_BRINDLE_API EError TplxBrindle_MonitoredRegisterRead(TplxBrindle* adapter, uint16_t* reg, uint16_t* value);
/* Both callback kinds share one context; setting one clears the other. */
TPLX_BRINDLE_API EError TplxBrindle_MonitoredRegisterSetStdCallback(TplxBrindle* adapter,
                                                                    TplxBrindleMonitorCallback callback, void* context);
TPLX_BRINDLE_API EError TplxBrindle_MonitoredRegisterSetCallback(TplxBrindle* adapter,
                                                                 TplxBrindleMonitorCallback callback, void* context);

/* Frame block records: ids 0 (u32 column count), 1-3 (u16), 4 (u16 block address, read only). */
TPLX_BRINDLE_API FrameBlock* FrameBlock_Create(void);
TPLX_BRINDLE_API void FrameBlock_Destroy(FrameBlock* block);
TPLX_BRINDLE_API void FrameBlock_Set32(FrameBlock* block, int id, uint32_t value);
TPLX_BRINDLE_API uint32_t FrameBlock_Get32(const FrameBlock* block, int id);
TPLX_BRINDLE_API void FrameBlock_Set16(FrameBlock* block, int id, uint16_t value);
TPLX_BRINDLE_API uint16_t FrameBlock_Get16(const FrameBlock* block, int id);
TPLX_BRINDLE_API void FrameBlock_SetCluster(FrameBlock* block, int index, const uint16_t values[6]);
TPLX_BRINDLE_API void FrameBlock_GetCluster(const FrameBlock* block, int index, uint16_t values[6]);

#ifdef __cplusplus
}
#endif

#endif
