/* What the C clients of the flat interface share: the failure count and its
   checks, loading the library and binding its functions by name, and asking
   the starting test for bench set-up over stdout/stdin. */
#ifndef ORVANE_TESTS_C_CLIENT_COMMON_H
#define ORVANE_TESTS_C_CLIENT_COMMON_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#include "tplx/tplx_api.h"

extern int failures;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            printf("CHECK FAILED at line %d: %s\n", __LINE__, #cond); \
            ++failures;                                               \
        }                                                             \
    } while (0)

#define CHECK_RC(expr, expected)                                                            \
    do {                                                                                    \
        unsigned rc_ = (unsigned)(expr);                                                    \
        if (rc_ != (unsigned)(expected)) {                                                  \
            printf("CHECK FAILED at line %d: %s = %u, expected %u\n", __LINE__, #expr, rc_, \
                   (unsigned)(expected));                                                   \
            ++failures;                                                                     \
        }                                                                                   \
    } while (0)

/* The loaded library. */
extern void* library;

/* Loads the library by file name; false (with a message) when it cannot. */
bool LoadClientLibrary(const char* path);

/* The named export, or NULL counted as a failure. */
void* Bind(const char* name);

#define BIND(pointer, name) *(void**)(&pointer) = Bind(name)

/* Prints "<keyword> <request>" and reads one answer line; true when it is "ok". */
bool AskStarter(const char* keyword, const char* request);

/* The functions both clients call, named as exported; BindCommonFunctions binds them. */
extern TplxHandle (*pInitialize)(void);
extern EError (*pCreateByTplxType)(uint32_t, TplxHandle*);
extern EError (*pCreateBySerialNumber)(const char*, TplxHandle*);
extern void (*pDestroy)(TplxHandle);
extern EError (*pConnect)(TplxHandle);
extern void (*pDisconnect)(TplxHandle);
extern bool (*pIsConnected)(TplxHandle);
extern EError (*pIdentify)(TplxHandle, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*);
extern EError (*pGetControllerInfoEx)(TplxHandle, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                      uint32_t*, char*, uint32_t*, uint32_t*);
extern void (*pGetLastErrorMsgString)(TplxHandle, char*);
extern EError (*pSetStreamOption)(TplxHandle, int, const char*);
extern EError (*pConfigI2CRegEx2)(TplxHandle, uint16_t, ERmiAddress, EPullups, EPullups, EI2CSpeed,
                                  EAttention, uint32_t);
extern EError (*pPowerOnEx)(TplxHandle, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
extern EError (*pPowerOff)(TplxHandle, uint16_t, uint32_t);
extern EError (*pReadRegister8Data)(TplxHandle, uint16_t, uint16_t, uint16_t, uint8_t*, uint32_t, uint32_t*,
                                    uint32_t);
extern EError (*pWriteRegister8Data)(TplxHandle, uint16_t, uint16_t, uint16_t, uint8_t*, uint32_t, uint32_t*,
                                     uint32_t);
extern ITplxRmiTransaction* (*pRmiTransactionNewEx)(TplxHandle, uint32_t, uint16_t, uint16_t, uint16_t,
                                                    uint32_t);
extern void (*pRmiTransactionDelete)(TplxHandle, ITplxRmiTransaction*);
extern EError (*pRmiTransactionRead2)(ITplxRmiTransaction*, uint8_t*, uint32_t, uint16_t, uint16_t);
extern EError (*pRmiTransactionWrite2)(ITplxRmiTransaction*, uint8_t*, uint32_t, uint16_t, uint16_t);
extern EError (*pRmiTransactionExecute)(ITplxRmiTransaction*);

void BindCommonFunctions(void);

#endif
