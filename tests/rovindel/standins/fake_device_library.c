/* A stand-in device library for the reflash engine's tests. Built in variants
   that each leave out some names (OMIT_<name>), it records every call by name
   in the file FAKE_TPLX_LOG (one line each) and behaves as the environment says:
     FAKE_TPLX_NOT_CONNECTED  Tplx_IsConnected answers false
     FAKE_TPLX_CREATE_FAILS   Tplx_CreateByTplxType and Tplx_CreateBySerialNumber fail
     FAKE_TPLX_STREAM         TplxStream_CreateByTplxType gives a stream
     FAKE_TPLX_LUME_FAILS     LumeClientInit fails
     FAKE_TPLX_LOCATION       Tplx_GetModuleLocation answers this location (else 201);
                              with FAKE_TPLX_CLAIMED set, as a device claimed elsewhere (512)
   FakeLibraryName() answers the library name the variant was built as. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tplx/tplx_api.h"

#ifndef FAKE_LIBRARY_NAME
/* Used when the build passes no name of its own, so a plain build still answers a usable library
   name. */
#define FAKE_LIBRARY_NAME "TplxApi"
#endif

/* Keeps a symbol in the dynamic symbol table, where dlsym can find it, even when the library is
   compiled with hidden visibility by default. */
#define FAKE_EXPORT __attribute__((visibility("default")))

/* Only the address matters: it is the one handle that the create functions give out, and comparing
   against it is how later calls log "ours" or "other". The value itself is never read or written. */
static int fakeController;

/* The attribute has the compiler check the arguments against the format: the format is parameter 1
   and the values to print start at parameter 2. */
static void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#include <stdarg.h>
/* The path is looked up on every call, so a test can switch or drop the log while the library
   stays loaded. Without a path, or when the file can't be opened, the call goes unrecorded and the
   fake function carries on as usual. */
static void Log(const char* format, ...) {
    const char* path = getenv("FAKE_TPLX_LOG");
    if (path == NULL || path[0] == '\0') return;
    /* Append mode keeps earlier lines, and closing the file on every call puts the line where a
       test can read it as soon as the fake function returns. */
    FILE* file = fopen(path, "a");
    if (file == NULL) return;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(file, format, arguments);
    va_end(arguments);
    fputc('\n', file);
    fclose(file);
}

/* Only the first character decides: unset, empty, "0" and "01" are false, while "1" and even "no"
   are true. The environment is read anew each time, so behaviour can change between two calls. */
static int Flag(const char* name) {
    const char* value = getenv(name);
    return value != NULL && value[0] != '\0' && value[0] != '0';
}

FAKE_EXPORT const char* FakeLibraryName(void) {
    return FAKE_LIBRARY_NAME;
}

#ifndef OMIT_Tplx_Initialize
TplxHandle Tplx_Initialize(void) {
    Log("Tplx_Initialize");
    return (TplxHandle)&fakeController;
}
#endif

#ifndef OMIT_Tplx_CreateByTplxType
EError Tplx_CreateByTplxType(uint32_t type, TplxHandle* out) {
    /* Logged before the failure check, so a refused attempt shows up in the log as well. */
    Log("Tplx_CreateByTplxType %u", type);
    /* On failure the out parameter is left untouched, so a caller must go by the returned code and
       not by the handle. */
    if (Flag("FAKE_TPLX_CREATE_FAILS")) return EErrorGeneralError;
    *out = (TplxHandle)&fakeController;
    return ESuccess;
}
#endif

#ifndef OMIT_TplxStream_CreateByTplxType
/* A separate object from the controller, so that a stream and a controller handle have different
   addresses and a mix-up between them shows in the log. */
static int fakeStream;

/* The stream functions share one guard: a variant either has create, destroy and
   create-from-stream together or none of them. */
CTplxStreamInterface* TplxStream_CreateByTplxType(int32_t type) {
    Log("TplxStream_CreateByTplxType %d", type);
    /* NULL is the default answer, so a test has to set the variable to send its caller down the
       stream path. */
    return Flag("FAKE_TPLX_STREAM") ? (CTplxStreamInterface*)&fakeStream : NULL;
}

void TplxStream_Destroy(CTplxStreamInterface* stream) {
    Log("TplxStream_Destroy %s", stream == (CTplxStreamInterface*)&fakeStream ? "stream" : "other");
}

/* Gives the same handle as the other create functions, so destroying a controller made from a
   stream is also logged as "ours". A NULL stream yields a NULL handle. */
TplxHandle Tplx_CreateFromStream(CTplxStreamInterface* stream) {
    Log("Tplx_CreateFromStream");
    return stream != NULL ? (TplxHandle)&fakeController : NULL;
}
#endif

/* There is nothing to free, since the handle points at a static object. A second destroy is
   harmless here and appears as a second line in the log. */
void Tplx_Destroy(TplxHandle h) {
    Log("Tplx_Destroy %s", h == (TplxHandle)&fakeController ? "ours" : "other");
}

EError Tplx_Connect(TplxHandle h) {
    (void)h;
    Log("Tplx_Connect");
    return ESuccess;
}

void Tplx_Disconnect(TplxHandle h) {
    (void)h;
    Log("Tplx_Disconnect");
}

/* The answer depends on the environment alone: it is not affected by earlier connect or disconnect
   calls, nor by which handle is passed. */
bool Tplx_IsConnected(TplxHandle h) {
    Log("Tplx_IsConnected %s", h == (TplxHandle)&fakeController ? "ours" : "other");
    return !Flag("FAKE_TPLX_NOT_CONNECTED");
}

/* Leaves no line in the log, unlike the neighbouring connection calls, so a test can't count these
   queries there. */
EError Tplx_GetModuleLocation(TplxHandle h, char* text, uint32_t size) {
    (void)h;
    const char* location = getenv("FAKE_TPLX_LOCATION");
    if (location == NULL || location[0] == '\0') return EErrorNotImplemented;
    /* The terminator needs room too: a location of 3 characters is refused with a size of 3 and
       accepted with a size of 4. */
    if (strlen(location) >= size) return EErrorApplicationBufferOverflow;
    strcpy(text, location);
    /* The text is copied before this choice, so a claimed device reports its error and still hands
       over its location. */
    return Flag("FAKE_TPLX_CLAIMED") ? EErrorTargetIsBusy : ESuccess;
}

#ifndef OMIT_Tplx_CreateBySerialNumber
/* The serial is printed with %s, so it must be a terminated string. The line is written before the
   failure check, which lets a test see which serial was tried. */
EError Tplx_CreateBySerialNumber(const char* serial, TplxHandle* out) {
    Log("Tplx_CreateBySerialNumber %s", serial);
    if (Flag("FAKE_TPLX_CREATE_FAILS")) return EErrorGeneralError;
    *out = (TplxHandle)&fakeController;
    return ESuccess;
}
#endif

void Tplx_Uninitialize(TplxHandle h) {
    (void)h;
    Log("Tplx_Uninitialize");
}

#ifndef OMIT_Tplx_ConfigI2CRegEx2
/* Accepts any settings and leaves no log line. What a test can observe is whether the name exists
   in the variant, not the values passed. */
EError Tplx_ConfigI2CRegEx2(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                            EPullups attentionPullups, EI2CSpeed speed, EAttention attention, uint32_t timeoutMs) {
    (void)h; (void)target; (void)address; (void)pullups; (void)attentionPullups; (void)speed; (void)attention;
    (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_ConfigSpiRmi
EError Tplx_ConfigSpiRmi(TplxHandle h, uint16_t target, ERmiAddress address, EModuleMode mode, EPullups pullups,
                         ESlaveSelect slaveSelect, uint32_t byteDelay, uint32_t bitRate, uint32_t spiMode,
                         EAttention attention, uint32_t timeoutMs) {
    (void)h; (void)target; (void)address; (void)mode; (void)pullups; (void)slaveSelect; (void)byteDelay;
    (void)bitRate; (void)spiMode; (void)attention; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_ConfigPs2
EError Tplx_ConfigPs2(TplxHandle h, uint16_t target, bool resendEnable, uint32_t timeoutMs) {
    (void)h; (void)target; (void)resendEnable; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_PowerOnVoltage
EError Tplx_PowerOnVoltage(TplxHandle h, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled,
                           uint32_t timeoutMs) {
    (void)h; (void)target; (void)vdd; (void)vpu; (void)vled; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_PowerOff
EError Tplx_PowerOff(TplxHandle h, uint16_t target, uint32_t timeoutMs) {
    (void)h; (void)timeoutMs;
    /* The target is logged so that a test can tell which one was switched off. */
    Log("Tplx_PowerOff %u", target);
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_WriteRegister8Data
EError Tplx_WriteRegister8Data(TplxHandle h, uint16_t target, uint16_t bus, uint16_t registerAddress,
                               uint8_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    (void)h; (void)target; (void)bus; (void)registerAddress; (void)data; (void)timeoutMs;
    /* Claims that the whole request was written although the data is dropped. The count is
       optional and may be NULL. */
    if (written != NULL) *written = count;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_ReadRegister8Data
EError Tplx_ReadRegister8Data(TplxHandle h, uint16_t target, uint16_t bus, uint16_t registerAddress,
                              uint8_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    (void)h; (void)target; (void)bus; (void)registerAddress; (void)timeoutMs;
    /* Every register reads as zero, whatever was written before, because writes are not stored. */
    if (data != NULL) memset(data, 0, count);
    if (read != NULL) *read = count;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_Packet_SetRxCallbackCdecl
/* The callback is not kept, so no packet is ever delivered through it. Only whether one was set or
   removed is recorded. */
EError Tplx_Packet_SetRxCallbackCdecl(TplxHandle h, TplxPacketRxCallback callback, void* context) {
    (void)h; (void)context;
    Log("Tplx_Packet_SetRxCallbackCdecl %s", callback != NULL ? "set" : "none");
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_Packet_Tx
EError Tplx_Packet_Tx(TplxHandle h, uint16_t target, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    (void)h; (void)target; (void)data; (void)count; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_SetLineCallback
/* One registration for the whole library, whichever handle it came with: a later call replaces the
   earlier one, and a NULL callback ends the reports. */
static TplxLineCallback g_lineCallback;
static void* g_lineContext;

EError Tplx_SetLineCallback(TplxHandle h, TplxLineCallback callback, void* context) {
    (void)h;
    Log("Tplx_SetLineCallback %s", callback != NULL ? "set" : "none");
    g_lineCallback = callback;
    g_lineContext = context;
    return ESuccess;
}

/* For tests: reports a line change to the registered callback as the library would. */
void FakeReportLine(bool level, EError code) {
    /* Runs the callback directly on the calling thread, before this function returns. For example,
       level false with ESuccess passes "attn", false and an empty text, while any other code
       passes "bad line". */
    if (g_lineCallback != NULL) g_lineCallback(g_lineContext, "attn", level, code, code != ESuccess ? "bad line" : "");
}
#endif

/* Answers version 2.0.77 and writes through all three pointers without a check, so none may be
   NULL. */
void Tplx_GetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
    *major = 2;
    *minor = 0;
    *build = 77;
}

EError Tplx_GetControllerInfoEx(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                uint32_t* fwBuild, uint32_t* protoMajor, uint32_t* protoMinor, char* info,
                                uint32_t* boardRevision, uint32_t* serialNumber) {
    (void)h;
    *type = 17;
    *fwMajor = 1;
    *fwMinor = 25;
    *fwBuild = 7;
    *protoMajor = 1;
    *protoMinor = 16;
    /* No buffer size is passed in, so the caller must provide at least 12 bytes: 11 characters and
       the terminator. The other out pointers are written unchecked as well. */
    strcpy(info, "fake bridge");
    *boardRevision = 3;
    *serialNumber = 4321;
    return ESuccess;
}

#ifndef OMIT_Tplx_ConfigRmiOverSMBus
EError Tplx_ConfigRmiOverSMBus(TplxHandle h, uint16_t target, EPullups pullups, EI2CSpeed speed,
                               uint32_t timeoutMs) {
    (void)h; (void)target; (void)pullups; (void)speed; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_ConfigRmiNative
EError Tplx_ConfigRmiNative(TplxHandle h, uint16_t target, EAttention attention, uint32_t timeoutMs) {
    (void)h; (void)target; (void)attention; (void)timeoutMs;
    return ESuccess;
}
#endif

EError Tplx_SetStreamOption(TplxHandle h, int id, const char* value) {
    (void)h;
    /* The value is printed as a string, so it must not be NULL. */
    Log("Tplx_SetStreamOption %d %s", id, value);
    return ESuccess;
}

#ifndef OMIT_Tplx_SetTargetOptionAsUInteger32
EError Tplx_SetTargetOptionAsUInteger32(TplxHandle h, uint16_t target, int id, uint32_t value,
                                        uint32_t timeoutMs) {
    (void)h; (void)target; (void)id; (void)value; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_ConfigHidOverI2C
EError Tplx_ConfigHidOverI2C(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                             EPullups attentionPullups, EI2CSpeed speed, EAttention attention, uint32_t timeoutMs) {
    (void)h; (void)target; (void)address; (void)pullups; (void)attentionPullups; (void)speed; (void)attention;
    (void)timeoutMs;
    return ESuccess;
}
#endif

#ifndef OMIT_Tplx_ConfigHidOverUsb
FAKE_EXPORT EError Tplx_ConfigHidOverUsb(TplxHandle h, EAttention attention, uint32_t timeoutMs) {
    (void)h; (void)attention; (void)timeoutMs;
    return ESuccess;
}
#endif

#ifdef FAKE_LUME
FAKE_EXPORT int LumeClientInit(void* context) {
    (void)context;
    Log("LumeClientInit");
    /* Zero means success here, and the 5 stands for any non-zero failure code. */
    return Flag("FAKE_TPLX_LUME_FAILS") ? 5 : 0;
}

FAKE_EXPORT int LumeClientConnect(int hid, const char* address, int port, int reserved, int mode) {
    /* All five arguments go into the line in call order, so a test can check the complete
       connection request from the log. */
    Log("LumeClientConnect %d %s %d %d %d", hid, address, port, reserved, mode);
    return 0;
}

#ifndef OMIT_LumeClientDelete
FAKE_EXPORT int LumeClientDelete(void* context) {
    (void)context;
    return 0;
}
#endif
#endif
