/* Loads the client library at run time and reaches its functions through global pointers, so a
   program using them needs no link to it. LoadClientLibrary must succeed first, as Bind looks
   names up through the handle it stores; BindCommonFunctions then fills the pointers. Missing
   exports add to the same failure count as the header's checks. The macro here has to precede
   every system header to take effect. */
#define _POSIX_C_SOURCE 200809L
#include "client_common.h"

#include <dlfcn.h>
#include <string.h>

int failures = 0;
void* library = NULL;

/* Null until bound. A looked-up symbol carries no type, so a signature here that differs from the
   library's still compiles and goes wrong only when called. */
TplxHandle (*pInitialize)(void);
EError (*pCreateByTplxType)(uint32_t, TplxHandle*);
EError (*pCreateBySerialNumber)(const char*, TplxHandle*);
void (*pDestroy)(TplxHandle);
EError (*pConnect)(TplxHandle);
void (*pDisconnect)(TplxHandle);
bool (*pIsConnected)(TplxHandle);
EError (*pIdentify)(TplxHandle, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*);
EError (*pGetControllerInfoEx)(TplxHandle, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                               char*, uint32_t*, uint32_t*);
void (*pGetLastErrorMsgString)(TplxHandle, char*);
EError (*pSetStreamOption)(TplxHandle, int, const char*);
EError (*pConfigI2CRegEx2)(TplxHandle, uint16_t, ERmiAddress, EPullups, EPullups, EI2CSpeed, EAttention,
                           uint32_t);
EError (*pPowerOnEx)(TplxHandle, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
EError (*pPowerOff)(TplxHandle, uint16_t, uint32_t);
EError (*pReadRegister8Data)(TplxHandle, uint16_t, uint16_t, uint16_t, uint8_t*, uint32_t, uint32_t*,
                             uint32_t);
EError (*pWriteRegister8Data)(TplxHandle, uint16_t, uint16_t, uint16_t, uint8_t*, uint32_t, uint32_t*,
                              uint32_t);
ITplxRmiTransaction* (*pRmiTransactionNewEx)(TplxHandle, uint32_t, uint16_t, uint16_t, uint16_t, uint32_t);
void (*pRmiTransactionDelete)(TplxHandle, ITplxRmiTransaction*);
EError (*pRmiTransactionRead2)(ITplxRmiTransaction*, uint8_t*, uint32_t, uint16_t, uint16_t);
EError (*pRmiTransactionWrite2)(ITplxRmiTransaction*, uint8_t*, uint32_t, uint16_t, uint16_t);
EError (*pRmiTransactionExecute)(ITplxRmiTransaction*);

bool LoadClientLibrary(const char* path) {
    /* RTLD_NOW makes an unresolved function fail here rather than at its first call. */
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        /* A failed load leaves the failure count alone, so the caller must act on the false
           result. */
        printf("cannot load %s: %s\n", path, dlerror());
        return false;
    }
    return true;
}

void* Bind(const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        printf("missing export %s\n", name);
        /* Counting instead of stopping lets one run report every missing export, but the pointer
           stays null and must not be called. */
        ++failures;
    }
    return symbol;
}

bool AskStarter(const char* keyword, const char* request) {
    char line[64];
    printf("%s %s\n", keyword, request);
    /* Piped output is usually block buffered; without the flush the starter might never see the
       request while this side waits for its answer. */
    fflush(stdout);
    /* Only the first two characters are compared, since fgets keeps the newline: "ok\n" passes,
       while end of input gives false. */
    return fgets(line, sizeof line, stdin) != NULL && strncmp(line, "ok", 2) == 0;
}

void BindCommonFunctions(void) {
    BIND(pInitialize, "Tplx_Initialize");
    BIND(pCreateByTplxType, "Tplx_CreateByTplxType");
    BIND(pCreateBySerialNumber, "Tplx_CreateBySerialNumber");
    BIND(pDestroy, "Tplx_Destroy");
    BIND(pConnect, "Tplx_Connect");
    BIND(pDisconnect, "Tplx_Disconnect");
    BIND(pIsConnected, "Tplx_IsConnected");
    BIND(pIdentify, "Tplx_Identify");
    BIND(pGetControllerInfoEx, "Tplx_GetControllerInfoEx");
    BIND(pGetLastErrorMsgString, "Tplx_GetLastErrorMsgString");
    BIND(pSetStreamOption, "Tplx_SetStreamOption");
    BIND(pConfigI2CRegEx2, "Tplx_ConfigI2CRegEx2");
    BIND(pPowerOnEx, "Tplx_PowerOnEx");
    BIND(pPowerOff, "Tplx_PowerOff");
    BIND(pReadRegister8Data, "Tplx_ReadRegister8Data");
    BIND(pWriteRegister8Data, "Tplx_WriteRegister8Data");
    BIND(pRmiTransactionNewEx, "Tplx_RmiTransactionNewEx");
    BIND(pRmiTransactionDelete, "Tplx_RmiTransactionDelete");
    BIND(pRmiTransactionRead2, "Tplx_RmiTransactionRead2");
    BIND(pRmiTransactionWrite2, "Tplx_RmiTransactionWrite2");
    BIND(pRmiTransactionExecute, "Tplx_RmiTransactionExecute");
}
