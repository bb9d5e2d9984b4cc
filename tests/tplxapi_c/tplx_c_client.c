/* A client of libTplxApi.so written in C, as the other programs use it: load
   the library by file name, bind the flat functions by name and drive a
   virtual bridge. Started by tests/tplxapi/exports/c_client_test.cpp with
     tplx_c_client <library> <bridge port> <closed port>
   and by tests/tplxapi/streams/usb/winusb_c_client_test.cpp with "usb" as the bridge
   port: the session then runs over connection type 1 (the bench's USB bridge,
   found through ORVANE_VIRTUAL_HW), and by tests/tplxapi/streams/ftdi/c_client_test.cpp
   with "ftdi": connection type 2, the bench's bridge behind a virtual FTDI converter, and by
   tests/tplxapi/streams/kernel_driver/c_client_test.cpp with "usb-events": the USB session,
   then attention lines and a removal during a request (bench commands asked for with
   "FAULT CONTROL <command>"). It asks its starter for bench faults with a line
   "FAULT <fault_text>" on stdout, and whether the bench has used the last one up with
   "FAULT TAKEN", and waits for one line on stdin. Exit status 0 when every check held. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "client_common.h"

static void AskFault(const char* fault_text) {
    if (!AskStarter("FAULT", fault_text)) {
        printf("fault %s not set\n", fault_text);
        ++failures;
    }
}

static void CheckLastError(TplxHandle h, const char* expected, int line) {
    /* A guard after the documented size shows any write past it. */
    char text[TPLX_ERROR_TEXT_SIZE + 8];
    memset(text, 'G', sizeof text);
    pGetLastErrorMsgString(h, text);
    if (memchr(text, '\0', TPLX_ERROR_TEXT_SIZE) == NULL || text[TPLX_ERROR_TEXT_SIZE] != 'G') {
        printf("CHECK FAILED at line %d: error text not within %u bytes\n", line, TPLX_ERROR_TEXT_SIZE);
        ++failures;
        return;
    }
    if (expected && strcmp(text, expected) != 0) {
        printf("CHECK FAILED at line %d: error text \"%s\", expected \"%s\"\n", line, text, expected);
        ++failures;
    }
}

/* A socket handle aimed at a local port, not yet connected. */
static TplxHandle SocketHandle(const char* port) {
    TplxHandle h = NULL;
    CHECK_RC(pCreateByTplxType(eTplxConnectionSocket, &h), ESuccess);
    CHECK(h != NULL);
    if (!h) return NULL;
    CHECK_RC(pSetStreamOption(h, 9, "127.0.0.1"), ESuccess);
    CHECK_RC(pSetStreamOption(h, 11, port), ESuccess);
    return h;
}

static void CreationFailures(void) {
    TplxHandle h = (TplxHandle)1;
    CHECK_RC(pCreateByTplxType(4, &h), EErrorConnectionTypeUnknown);
    CHECK(h == NULL);
    h = NULL;
    CHECK_RC(pCreateBySerialNumber("no-such-bridge", &h), EErrorNoUsb);
    CHECK(h == NULL);
    CHECK_RC(pConnect(NULL), EErrorInvalidHandle);
    CHECK_RC(pConnect(TPLX_INVALID_HANDLE), EErrorInvalidHandle);
    CHECK(!pIsConnected(TPLX_INVALID_HANDLE));
    pDestroy(NULL);
    pDestroy(TPLX_INVALID_HANDLE);
}

static void RefusedConnection(const char* closedPort) {
    TplxHandle h = SocketHandle(closedPort);
    if (!h) return;
    CHECK_RC(pConnect(h), EErrorConnectionRefused);
    CheckLastError(h, "The attempt to connect was forcefully rejected.", __LINE__);
    CHECK(!pIsConnected(h));
    /* Requests on a handle that never connected. */
    CHECK_RC(pPowerOnEx(h, 0, 3300, 3300, 0, 0, 1000), EErrorNoUsb);
    CheckLastError(h, "No connection to the controller", __LINE__);
    pDestroy(h);
}

/* The first USB bridge, not yet connected. */
static TplxHandle UsbHandle(void) {
    TplxHandle h = NULL;
    CHECK_RC(pCreateByTplxType(eTplxConnectionUsb, &h), ESuccess);
    CHECK(h != NULL);
    return h;
}

/* The first FTDI-linked bridge, not yet connected. */
static TplxHandle FtdiHandle(void) {
    TplxHandle h = NULL;
    CHECK_RC(pCreateByTplxType(eTplxConnectionFtdi, &h), ESuccess);
    CHECK(h != NULL);
    return h;
}

static void SleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* Polls for up to five seconds. */
static bool WaitUntil(bool (*condition)(void* arg), void* arg) {
    for (int i = 0; i < 500; ++i) {
        if (condition(arg)) return true;
        SleepMs(10);
    }
    return false;
}

/* The bench has used up the fault asked for last. */
static bool FaultTaken(void* arg) {
    (void)arg;
    return AskStarter("FAULT", "TAKEN");
}

static void Session(const char* port) {
    TplxHandle h = strcmp(port, "usb") == 0    ? UsbHandle()
                   : strcmp(port, "ftdi") == 0 ? FtdiHandle()
                                               : SocketHandle(port);
    uint16_t type = 0;
    uint32_t fwMajor = 0, fwMinor = 0, fwBuild = 0, protoMajor = 0, protoMinor = 0, board = 0, serial = 0;
    char info[TPLX_IDENTIFY_INFO_SIZE];
    uint8_t entry[6] = {0};
    uint8_t end = 0xAA;
    uint8_t value = 0;
    uint8_t readBack[6] = {0};
    uint8_t byte = 0;
    uint32_t count = 0;
    ITplxRmiTransaction* transaction;
    char longText[400];
    char expected[TPLX_ERROR_TEXT_SIZE];
    if (!h) return;

    CHECK_RC(pConnect(h), ESuccess);
    CHECK(pIsConnected(h));
    CHECK_RC(pIdentify(h, &type, &fwMajor, &fwMinor, &protoMajor, &protoMinor, info), ESuccess);
    CHECK(type == 18 && fwMajor == 1 && fwMinor == 25 && protoMajor == 1 && protoMinor == 15);
    CHECK(strcmp(info, "Hbx virtual bridge") == 0);
    CHECK_RC(pIdentify(h, &type, &fwMajor, &fwMinor, &protoMajor, &protoMinor, NULL), ESuccess);
    CHECK_RC(pGetControllerInfoEx(h, &type, &fwMajor, &fwMinor, &fwBuild, &protoMajor, &protoMinor, info,
                                  &board, &serial),
             ESuccess);
    CHECK(fwBuild == 7 && board == 3 && serial == 1234);

    CHECK_RC(pConfigI2CRegEx2(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
             ESuccess);
    CHECK_RC(pPowerOnEx(h, 0, 3300, 3300, 0, 0, 2000), ESuccess);

    /* The PDT: F01 in the first entry (query, command, control, data bases,
       interrupt count, function number), then a zero entry that ends the table. */
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00E9, entry, 6, &count, 2000), ESuccess);
    CHECK(count == 6);
    CHECK(entry[5] == 0x01);                                         /* function number */
    CHECK(entry[1] == 0x15 && entry[2] == 0x16 && entry[3] == 0x18); /* command, control, data bases */
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00E9 - 6 + 5, &end, 1, &count, 2000), ESuccess);
    CHECK(end == 0x00);

    /* F01 device control: write, read back. */
    value = 0x04;
    CHECK_RC(pWriteRegister8Data(h, 0, 0x2C, entry[2], &value, 1, &count, 2000), ESuccess);
    CHECK(count == 1);
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 2000), ESuccess);
    CHECK(byte == 0x04);

    /* A queued transaction: one write and one read in one line. */
    transaction = pRmiTransactionNewEx(h, 0x4, 0, 0, 0xFFFF, 2000);
    CHECK(transaction != NULL);
    if (transaction) {
        value = 0x00;
        CHECK_RC(pRmiTransactionWrite2(transaction, &value, 1, entry[2], 0x2C), ESuccess);
        CHECK_RC(pRmiTransactionRead2(transaction, readBack, 6, 0x00E9, 0), ESuccess);
        CHECK_RC(pRmiTransactionExecute(transaction), ESuccess);
        CHECK(memcmp(readBack, entry, 6) == 0);
        pRmiTransactionDelete(h, transaction);
    }
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, entry[2], &byte, 1, &count, 2000), ESuccess);
    CHECK(byte == 0x00);
    CHECK_RC(pRmiTransactionExecute(NULL), EErrorInvalidHandle);

    /* The bridge's own error, with a text longer than the documented buffer. */
    memset(longText, 'x', sizeof longText - 1);
    longText[sizeof longText - 1] = '\0';
    {
        char fault_text[480];
        snprintf(fault_text, sizeof fault_text, "once err 504 %s", longText);
        AskFault(fault_text);
    }
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00EE, &byte, 1, &count, 2000), EErrorAckNotDetected);
    /* The stored text is cut to the documented size. */
    strcpy(expected, "Controller Error: ");
    memset(expected + strlen(expected), 'x', TPLX_ERROR_TEXT_SIZE - 1 - strlen(expected));
    expected[TPLX_ERROR_TEXT_SIZE - 1] = '\0';
    CheckLastError(h, expected, __LINE__);

    /* No reply within the time-out. A read whose time-out a loaded host used up before
       its line could go out sends nothing and leaves the silence for a later line: read
       until the bench has silenced one of ours. */
    AskFault("once silent");
    for (int tries = 0;; ++tries) {
        CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00EE, &byte, 1, &count, 300), EErrorReadTimeout);
        CheckLastError(h, "timeout of after 300 milliseconds", __LINE__);
        if (WaitUntil(FaultTaken, NULL)) break;
        if (tries == 9) {
            printf("CHECK FAILED at line %d: no read's line reached the bench in 10 reads\n", __LINE__);
            ++failures;
            break;
        }
    }

    /* The link recovers for the next request. */
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00EE, &byte, 1, &count, 2000), ESuccess);
    CHECK(byte == 0x01);

    CHECK_RC(pPowerOff(h, 0, 2000), ESuccess);
    pDisconnect(h);
    CHECK(!pIsConnected(h));
    pDestroy(h);
}

static atomic_int lineCalls;

static void OnLine(void* context, const char* line, bool level, EError code, const char* text) {
    (void)line;
    (void)code;
    (void)text;
    if (context == &lineCalls && !level) atomic_fetch_add(&lineCalls, 1);
}

static bool LineSeen(void* arg) {
    (void)arg;
    return atomic_load(&lineCalls) > 0;
}

static bool Reconnected(void* h) {
    return pIsConnected((TplxHandle)h);
}

static bool Disconnected(void* h) {
    return !pIsConnected((TplxHandle)h);
}

struct PendingRead {
    TplxHandle h;
    EError rc;
};

static void* ReadDuringRemoval(void* arg) {
    struct PendingRead* read = arg;
    uint8_t byte = 0;
    uint32_t count = 0;
    read->rc = pReadRegister8Data(read->h, 0, 0x2C, 0x00E9, &byte, 1, &count, 3000);
    return NULL;
}

/* Attention lines the bridge sends on its own reach the line callback; a request
   under way when the bridge leaves fails, and the handle works again once the
   bridge is back. */
static void EventsAndRemoval(void) {
    EError (*pSetLineCallback)(TplxHandle, TplxLineCallback, void*);
    TplxHandle h = UsbHandle();
    struct PendingRead read;
    pthread_t thread;
    uint8_t byte = 0;
    uint32_t count = 0;
    BIND(pSetLineCallback, "Tplx_SetLineCallback");
    if (!h || !pSetLineCallback) return;
    CHECK_RC(pConnect(h), ESuccess);
    CHECK_RC(pConfigI2CRegEx2(h, 0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 2000),
             ESuccess);
    CHECK_RC(pPowerOnEx(h, 0, 3300, 3300, 0, 0, 2000), ESuccess);
    CHECK_RC(pSetLineCallback(h, OnLine, &lineCalls), ESuccess);
    AskFault("CONTROL attn assert");
    CHECK(WaitUntil(LineSeen, NULL));
    AskFault("CONTROL attn clear");

    AskFault("once silent");
    read.h = h;
    read.rc = ESuccess;
    CHECK(pthread_create(&thread, NULL, ReadDuringRemoval, &read) == 0);
    /* Unplugged once the read's line has taken the silent reply: an earlier unplug would leave
       the fault to the read after the plug. */
    CHECK(WaitUntil(FaultTaken, NULL));
    AskFault("CONTROL usb-unplug 0");
    pthread_join(thread, NULL);
    CHECK(read.rc != ESuccess);
    CHECK(WaitUntil(Disconnected, h));
    AskFault("CONTROL usb-plug 0");
    CHECK(WaitUntil(Reconnected, h));
    CHECK_RC(pReadRegister8Data(h, 0, 0x2C, 0x00E9, &byte, 1, &count, 5000), ESuccess);
    CHECK_RC(pSetLineCallback(h, NULL, NULL), ESuccess);
    pDisconnect(h);
    pDestroy(h);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        printf("usage: tplx_c_client <library> <bridge port> <closed port>\n");
        return 2;
    }
    if (!LoadClientLibrary(argv[1])) return 3;
    BindCommonFunctions();
    if (failures) return 4;

    CreationFailures();
    RefusedConnection(argv[3]);
    if (strcmp(argv[2], "usb-events") == 0) {
        Session("usb");
        EventsAndRemoval();
    } else {
        Session(argv[2]);
    }

    dlclose(library);
    printf("DONE failures=%d\n", failures);
    return failures ? 1 : 0;
}
