/* A client of libOrvane.Kelvo.so written in C, as the other programs use it:
   load the library by file name, bind the flat functions by name and drive a
   HID touch module of the virtual bench (ORVANE_VIRTUAL_HW in the environment).
   The same calls as the bridge library's C client; where the two libraries
   answer differently the HID library's answers are checked. Started by
   tests/kelvo/exports/c_client_test.cpp with
     kelvo_c_client <library>
   It asks its starter for bench commands with a line "CONTROL <command>" on
   stdout and waits for one line on stdin. Exit status 0 when every check held. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_common.h"

/* The functions only this client calls, named as exported. */
static EError (*pGetControllerInfoHid)(TplxHandle, uint16_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                       char*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*);
static EError (*pGetDriverInfoEx)(TplxHandle, char*, uint32_t, uint32_t*, uint32_t*);
static EError (*pSetTargetOptionAsUInteger32)(TplxHandle, uint16_t, int, uint32_t, uint32_t);
static EError (*pReadRegister16Data)(TplxHandle, uint16_t, uint16_t, uint16_t, uint16_t*, uint32_t, uint32_t*,
                                     uint32_t);
static EError (*pRmiTransactionRead)(ITplxRmiTransaction*, uint8_t*, uint32_t, uint16_t, uint16_t);
static EError (*pRmiTransactionWaitOn)(ITplxRmiTransaction*, bool);

static void AskBench(const char* command) {
    if (!AskStarter("CONTROL", command)) {
        printf("bench command %s refused\n", command);
        ++failures;
    }
}

/* The library keeps no error text: the buffer must come back as it went in. */
static void CheckBufferUntouched(TplxHandle h, int line) {
    char text[TPLX_ERROR_TEXT_SIZE];
    size_t i;
    memset(text, 'G', sizeof text);
    pGetLastErrorMsgString(h, text);
    for (i = 0; i < sizeof text; ++i) {
        if (text[i] != 'G') {
            printf("CHECK FAILED at line %d: error text buffer written at %u\n", line, (unsigned)i);
            ++failures;
            return;
        }
    }
}

static void CreationFailures(void) {
    TplxHandle h = NULL;
    CHECK_RC(pCreateByTplxType(4, &h), EErrorConnectionTypeUnknown);
    CHECK(h == NULL);
    CHECK_RC(pCreateBySerialNumber("no-such-device", &h), EErrorNoUsb);
    CHECK(h == NULL);
    CHECK_RC(pCreateBySerialNumber(NULL, &h), EErrorInvalidParameter);
    CHECK_RC(pConnect(NULL), EErrorInvalidHandle);
    CHECK_RC(pConnect(TPLX_INVALID_HANDLE), EErrorInvalidHandle);
    CHECK(!pIsConnected(NULL));
    CHECK(!pIsConnected(TPLX_INVALID_HANDLE));
    CHECK_RC(pReadRegister8Data(NULL, 0, 0x2C, 0x00E9, NULL, 0, NULL, 100), EErrorInvalidHandle);
    pDestroy(NULL);
    pDestroy(TPLX_INVALID_HANDLE);
}

static void Session(void) {
    TplxHandle h = NULL;
    uint16_t type = 0;
    uint32_t fwMajor = 0, fwMinor = 0, fwBuild = 1, protoMajor = 0, protoMinor = 0, board = 1, serial = 0;
    uint32_t vendor = 0, product = 0, version = 0, major = 0, minor = 0;
    char info[TPLX_IDENTIFY_INFO_SIZE];
    char expectedSerial[32];
    char name[8];
    uint8_t entry[6] = {0};
    uint8_t value = 0;
    uint8_t readBack[6] = {0};
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t count = 0;
    ITplxRmiTransaction* transaction;

    CHECK_RC(pCreateByTplxType(1, &h), ESuccess);
    CHECK(h != NULL);
    if (!h) return;

    CHECK_RC(pConnect(h), ESuccess);
    CHECK(pIsConnected(h));
    CHECK_RC(pIdentify(h, &type, &fwMajor, &fwMinor, &protoMajor, &protoMinor, info), ESuccess);
    CHECK(type == 0xFFFF && fwMajor == 99 && fwMinor == 99 && protoMajor == 1 && protoMinor == 16);
    CHECK(strcmp(info, "Vbench HID touch") == 0);
    CHECK_RC(pIdentify(h, &type, &fwMajor, &fwMinor, &protoMajor, &protoMinor, NULL), ESuccess);
    CHECK_RC(pGetControllerInfoEx(h, &type, &fwMajor, &fwMinor, &fwBuild, &protoMajor, &protoMinor, info,
                                  &board, &serial),
             ESuccess);
    /* The serial number is the maker's vendor ID in decimal, 0100 and the index. */
    snprintf(expectedSerial, sizeof expectedSerial, "%u0100", 0x1209u);
    CHECK(fwBuild == 0 && board == 0 && serial == (uint32_t)strtoul(expectedSerial, NULL, 10));
    CHECK_RC(pGetControllerInfoHid(h, &type, &fwMajor, &fwMinor, &protoMajor, &protoMinor, NULL, &board,
                                   &serial, &vendor, &product, &version),
             ESuccess);
    CHECK(vendor == 0x1209 && product == 0x0001 && version == 0x0100);

    /* The driver name is cut to the caller's room. */
    memset(name, 'G', sizeof name);
    CHECK_RC(pGetDriverInfoEx(h, name, 4, &major, &minor), ESuccess);
    CHECK(strlen(name) == 3 && name[4] == 'G' && major == 99 && minor == 99);

    /* A read before power-on: closed device, and no error text. */
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00E9, entry, 6, &count, 2000), EErrorInvalidHandle);
    CheckBufferUntouched(h, __LINE__);
    CHECK_RC(pSetStreamOption(h, 9, "127.0.0.1"), EErrorNotImplemented);

    CHECK_RC(pConfigI2CRegEx2(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
             ESuccess);
    CHECK_RC(pPowerOnEx(h, 0, 3300, 3300, 0, 0, 2000), ESuccess);

    /* The PDT: F01 in the first entry (query, command, control, data bases,
       interrupt count, function number), then a zero entry that ends the table. */
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00E9, entry, 6, &count, 2000), ESuccess);
    CHECK(count == 6);
    CHECK(entry[5] == 0x01);                                         /* function number */
    CHECK(entry[1] == 0x15 && entry[2] == 0x16 && entry[3] == 0x18); /* command, control, data bases */
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00E9 - 6 + 5, &value, 1, &count, 2000), ESuccess);
    CHECK(value == 0x00);
    /* Word access has no meaning over HID. */
    CHECK_RC(pReadRegister16Data(h, 0, 0x2C, 0x00E9, &word, 1, &count, 2000), EErrorNotImplemented);

    /* F01 device control: write, read back. */
    value = 0x04;
    CHECK_RC(pWriteRegister8Data(h, 0, 0x2C, entry[2], &value, 1, &count, 2000), ESuccess);
    CHECK(count == 1);
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 2000), ESuccess);
    CHECK(byte == 0x04);

    /* A queued transaction: one write and one read, one after the other. */
    transaction = pRmiTransactionNewEx(h, 0x4, 0, 0, 0xFFFF, 2000);
    CHECK(transaction != NULL);
    if (transaction) {
        value = 0x00;
        CHECK_RC(pRmiTransactionExecute(transaction), EErrorNoElements);
        CHECK_RC(pRmiTransactionWrite2(transaction, &value, 1, entry[2], 0x2C), ESuccess);
        CHECK_RC(pRmiTransactionRead2(transaction, readBack, 6, 0x00E9, 0), ESuccess);
        /* The short form keeps the address's low byte: 0x1216 reads 0x0016. */
        CHECK_RC(pRmiTransactionRead(transaction, &byte, 1, 0x1200 | entry[2], 0), ESuccess);
        CHECK_RC(pRmiTransactionWaitOn(transaction, true), EErrorNotImplemented);
        CHECK_RC(pRmiTransactionExecute(transaction), ESuccess);
        CHECK(memcmp(readBack, entry, 6) == 0);
        CHECK(byte == 0x00);
        pRmiTransactionDelete(h, transaction);
        pRmiTransactionDelete(h, transaction); /* no longer live: ignored */
    }
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 2000), ESuccess);
    CHECK(byte == 0x00);
    CHECK_RC(pRmiTransactionExecute(NULL), EErrorInvalidHandle);

    /* No reply within the time-out; still no error text. */
    AskBench("hid-fault 0 once silent");
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 300), EErrorReadTimeout);
    CheckBufferUntouched(h, __LINE__);

    /* The link recovers for the next request. */
    byte = 0xFF;
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 2000), ESuccess);
    CHECK(byte == 0x00);

    CHECK_RC(pSetTargetOptionAsUInteger32(h, 0, 3, 0, 2000), EErrorInvalidParameter);
    CHECK_RC(pSetTargetOptionAsUInteger32(h, 0, 2, 1, 2000), ESuccess);

    CHECK_RC(pPowerOff(h, 0, 2000), ESuccess);
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 2000), EErrorInvalidHandle);
    pDisconnect(h);
    CHECK(pIsConnected(h)); /* any handle counts as connected over HID */
    pDestroy(h);

    /* The same device by its serial number. */
    h = NULL;
    CHECK_RC(pCreateBySerialNumber(expectedSerial, &h), ESuccess);
    CHECK(h != NULL);
    pDestroy(h);
    h = pInitialize();
    CHECK(h != NULL);
    pDestroy(h);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        printf("usage: kelvo_c_client <library>\n");
        return 2;
    }
    if (!LoadClientLibrary(argv[1])) return 3;
    BindCommonFunctions();
    BIND(pGetControllerInfoHid, "Tplx_GetControllerInfoHid");
    BIND(pGetDriverInfoEx, "Tplx_GetDriverInfoEx");
    BIND(pSetTargetOptionAsUInteger32, "Tplx_SetTargetOptionAsUInteger32");
    BIND(pReadRegister16Data, "Tplx_ReadRegister16Data");
    BIND(pRmiTransactionRead, "Tplx_RmiTransactionRead");
    BIND(pRmiTransactionWaitOn, "Tplx_RmiTransactionWaitOn");
    if (failures) return 4;
    /* The bridge-only functions are absent. */
    CHECK(dlsym(library, "Tplx_GpioConfigure") == NULL);
    CHECK(dlsym(library, "Tplx_GpioWrite") == NULL);

    CreationFailures();
    Session();

    /* Not unloaded: the library keeps process-wide registries until the
       process ends, which an unload would strand. */
    printf("DONE failures=%d\n", failures);
    fflush(stdout);
    return failures ? 1 : 0;
}
