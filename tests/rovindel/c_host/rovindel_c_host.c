/* A host of libOrvane.Rovindel.so written in C, as other programs use it:
   load the library by file name, bind the flat functions by name, create the
   reflash object, set options of every kind and read results and texts, then
   open a virtual bridge through libTplxApi.so and a virtual HID module through
   libOrvane.Kelvo.so (ORVANE_VIRTUAL_HW in the environment). Started by
   tests/rovindel/interface/c_host_test.cpp with
     rovindel_c_host <engine library> <bridge library>
   Exit status 0 when every check held; the last line is "DONE failures=N". */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "client_common.h"
#include "rovindel/rovindel.h"

/* Stores actual in a_ so that a call passed in, such as pGetErrorMessage, runs once although its
   result is compared and printed. NULL counts as a failure and prints as "(null)". The do/while
   wrapper makes the macro one statement that fits after an if without braces. */
#define CHECK_TEXT(actual, expected)                                                               \
    do {                                                                                           \
        const char* a_ = (actual);                                                                 \
        if (a_ == NULL || strcmp(a_, (expected)) != 0) {                                           \
            printf("CHECK FAILED at line %d: %s = \"%s\", expected \"%s\"\n", __LINE__, #actual,  \
                   a_ != NULL ? a_ : "(null)", (expected));                                        \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Each pointer takes its type from the header's declaration, so a changed signature there changes
   the pointer too. __typeof__ does not evaluate its operand, so these lines need no link against
   the engine library. All of them are null until BindEngine has run. */
static __typeof__(&Rovindel_Create) pCreate;
static __typeof__(&Rovindel_Destroy) pDestroyEngine;
static __typeof__(&Rovindel_SetOptionAsUint) pSetUint;
static __typeof__(&Rovindel_SetOptionAsBool) pSetBool;
static __typeof__(&Rovindel_SetOptionAsInt) pSetInt;
static __typeof__(&Rovindel_SetOption) pSetPointer;
static __typeof__(&Rovindel_GetValueAsUint) pGetUint;
static __typeof__(&Rovindel_GetValueAsFunctionList) pGetFunctionList;
static __typeof__(&Rovindel_RegisterCallbackOutputMessage) pRegisterMessage;
static __typeof__(&Rovindel_RegisterCallbackReportProgress) pRegisterProgress;
static __typeof__(&Rovindel_UnregisterCallbackOutputMessage) pUnregisterMessage;
static __typeof__(&Rovindel_UnregisterCallbackReportProgress) pUnregisterProgress;
static __typeof__(&Rovindel_Initialize) pInitializeEngine;
static __typeof__(&Rovindel_Uninitialize) pUninitializeEngine;
static __typeof__(&Rovindel_GetErrorMessage) pGetErrorMessage;
static __typeof__(&Rovindel_GetVersionInfo) pGetVersionInfo;
static __typeof__(&Rovindel_FlashFirmware) pFlashFirmware;

enum { U = 1, I = 2, B = 4, P = 8 };

/* The setter that takes each option id. */
static const unsigned char kSetters[63] = {
    I,     U | I, U | I, U | I, I, B, I, I, I, I,     /* 0-9 */
    I,     I,     I,     I,     I, I, I, I, I, U,     /* 10-19 */
    B,     I,     P,     B,     U, U, B, B, U, U,     /* 20-29 */
    U,     B,     B,     I,     I, I, I, I, P, P,     /* 30-39 */
    I,     I,     I,     I,     I, B, I, I, B, B,     /* 40-49 */
    U | I, I,     U,     B,     I, B, B, I, B, B,     /* 50-59 */
    U,     B,     P,                                  /* 60-62 */
};

/* A value each numeric option takes. */
static int ValidValue(unsigned id) {
    /* The four listed options get a value of their own and the rest get 1. RefusedValues shows
       that some of these options are choosy: a bulk block of 0 or a bulk byte count of 6 is
       refused. The value is also passed where the setter itself must be refused, and there it
       makes no difference to the expected code. */
    switch (id) {
        case VOLTAGE_BSR: return 0;
        case SERIAL_NUMBER: return 99;
        case ROVINDEL_OPTIONS_BULK_BLOCK: return 4;
        case ROVINDEL_OPTIONS_BULK_BYTES: return 52;
        default: return 1;
    }
}

/* Shared by CollectMessage, which fills it, and HasLine, which searches it. It is static because
   the callback receives nothing but the text. A test that looks for lines first empties it by
   setting the first byte to zero. */
static char messages[16384];

static void CollectMessage(const char* text) {
    /* Appends behind what is already there and ends each text with a newline, which HasLine relies
       on. The size given to snprintf is the room left, so texts beyond 16383 characters in all are
       cut and the buffer stays terminated. */
    size_t used = strlen(messages);
    snprintf(messages + used, sizeof messages - used, "%s\n", text);
}

/* Registration refuses a null function, so the progress tests need a real one even though they
   look at no progress. */
static void IgnoreProgress(unsigned current, unsigned total) {
    (void)current;
    (void)total;
}

/* True only if the text stands as a whole line. A plain strstr for "  HID Product ID    : 1" would
   also accept a line ending in 12, so each hit must start the buffer or follow a newline, and a
   newline must follow it. The line must not be empty, because the search moves on by its length. */
static int HasLine(const char* line) {
    size_t length = strlen(line);
    const char* at = messages;
    while ((at = strstr(at, line)) != NULL) {
        if ((at == messages || at[-1] == '\n') && at[length] == '\n') return 1;
        at += length;
    }
    return 0;
}

static RovindelInterface* NewEngine(void) {
    /* The slot has to start as NULL: Rovindel_Create refuses one that already holds an object. The
       caller owns the engine and has to destroy it. */
    RovindelInterface* engine = NULL;
    CHECK_RC(pCreate(&engine, 1), ROVINDEL_SUCCESS);
    CHECK(engine != NULL);
    return engine;
}

/* Needs LoadClientLibrary to have succeeded for the engine library, and has to come before any
   call through the pointers. main looks at failures straight afterwards. */
static void BindEngine(void) {
    BIND(pCreate, "Rovindel_Create");
    BIND(pDestroyEngine, "Rovindel_Destroy");
    BIND(pSetUint, "Rovindel_SetOptionAsUint");
    BIND(pSetBool, "Rovindel_SetOptionAsBool");
    BIND(pSetInt, "Rovindel_SetOptionAsInt");
    BIND(pSetPointer, "Rovindel_SetOption");
    BIND(pGetUint, "Rovindel_GetValueAsUint");
    BIND(pGetFunctionList, "Rovindel_GetValueAsFunctionList");
    BIND(pRegisterMessage, "Rovindel_RegisterCallbackOutputMessage");
    BIND(pRegisterProgress, "Rovindel_RegisterCallbackReportProgress");
    BIND(pUnregisterMessage, "Rovindel_UnregisterCallbackOutputMessage");
    BIND(pUnregisterProgress, "Rovindel_UnregisterCallbackReportProgress");
    BIND(pInitializeEngine, "Rovindel_Initialize");
    BIND(pUninitializeEngine, "Rovindel_Uninitialize");
    BIND(pGetErrorMessage, "Rovindel_GetErrorMessage");
    BIND(pGetVersionInfo, "Rovindel_GetVersionInfo");
    BIND(pFlashFirmware, "Rovindel_FlashFirmware");
}

static void CreationAndNullObjects(void) {
    RovindelInterface* engine = NULL;
    /* count and data start with values that are neither 0 nor NULL, so the checks at the end of
       the function prove that the function list call clears both outputs even when it fails on a
       null object. */
    int count = 5;
    unsigned char* data = (unsigned char*)&count;
    unsigned value = 0;
    CHECK_RC(pCreate(NULL, 1), ROVINDEL_ERR_INVALID_PARAMETER);
    /* A second argument of 2 is refused where 1 is accepted, and the slot is left untouched. */
    CHECK_RC(pCreate(&engine, 2), ROVINDEL_ERR_INVALID_PARAMETER);
    CHECK(engine == NULL);
    CHECK_RC(pCreate(&engine, 1), ROVINDEL_SUCCESS);
    {
        /* Creating into an occupied slot must fail and keep the pointer, otherwise the first
           engine could no longer be destroyed. */
        RovindelInterface* kept = engine;
        CHECK_RC(pCreate(&engine, 1), ROVINDEL_ERR_INVALID_PARAMETER);
        CHECK(engine == kept);
    }
    CHECK_RC(pDestroyEngine(engine), ROVINDEL_SUCCESS);
    /* Destroying NULL has a code of its own, unlike the calls below, which answer a null object
       with ROVINDEL_ERR_INVALID_POINTER. */
    CHECK_RC(pDestroyEngine(NULL), ROVINDEL_ERR_DESTROY_FAILED);
    CHECK_RC(pSetUint(NULL, VOLTAGE_VDD, 3300), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pSetBool(NULL, REPRORT_PROGRESS, 1), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pSetInt(NULL, PHYSICAL_PROTOCOL, 1), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pSetPointer(NULL, PORT, "1"), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pGetUint(NULL, 12, 0, &value), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pInitializeEngine(NULL), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pUninitializeEngine(NULL), ROVINDEL_ERR_INVALID_POINTER);
    CHECK_RC(pFlashFirmware(NULL, "x.img"), ROVINDEL_ERR_INVALID_POINTER);
    /* Without an object the text is NULL, not the empty string that a live engine without errors
       gives. */
    CHECK(pGetErrorMessage(NULL, 0) == NULL);
    CHECK_RC(pGetFunctionList(NULL, 13, 0, &count, &data), ROVINDEL_ERR_INVALID_POINTER);
    CHECK(count == 0);
    CHECK(data == NULL);
}

static void EveryOptionWithEverySetter(void) {
    unsigned id;
    int dummyHandle = 0;
    /* Runs one id past the 63 entries of kSetters. Id 63 gets mask 0, so all four setters must
       refuse it with 7. */
    for (id = 0; id < 64; ++id) {
        unsigned mask = id < 63 ? kSetters[id] : 0;
        /* The unsigned and int setters are interchangeable: an option marked with either bit must
           accept both. Option 19 is marked U alone and still expects 0 from pSetInt, while option
           5 is marked B and expects 7 from both numeric setters. */
        int numeric = (mask & (U | I)) != 0;
        struct {
            int setter;
            uint32_t expected;
        } calls[4] = {{U, numeric ? 0u : 7u}, {I, numeric ? 0u : 7u}, {B, (mask & B) ? 0u : 7u},
                      {P, (mask & P) ? 0u : 7u}};
        int c;
        for (c = 0; c < 4; ++c) {
            /* A fresh engine for each of the 64 * 4 = 256 calls keeps an earlier option or
               recorded error from changing the result or the text. */
            RovindelInterface* engine = NewEngine();
            uint32_t rc = 0;
            switch (calls[c].setter) {
                case U: rc = pSetUint(engine, id, (unsigned)ValidValue(id)); break;
                case I: rc = pSetInt(engine, id, ValidValue(id)); break;
                /* 0x101 is nonzero as a whole and in its low byte, so it means true whichever
                   width is read. */
                case B: rc = pSetBool(engine, id, 0x100 | 1); break;
                /* The handle option gets the address of a local instead of a text. The engine is
                   destroyed without being initialized, so the dummy is only stored here and never
                   opened as a bridge. */
                default: rc = pSetPointer(engine, (int)id, id == TPLX_HANDLE ? (void*)&dummyHandle : (void*)"text"); break;
            }
            /* Reported by hand rather than with CHECK_RC, so that the output names the option and
               the setter. */
            if (rc != calls[c].expected) {
                printf("CHECK FAILED: option %u with setter %d gave %u, expected %u\n", id, calls[c].setter, rc,
                       calls[c].expected);
                ++failures;
            }
            /* A successful call must leave no text behind, and a refused one must leave the text
               of code 7. */
            CHECK_TEXT(pGetErrorMessage(engine, (int)rc), rc == 7 ? "Option is unsupported\n" : "");
            CHECK_RC(pDestroyEngine(engine), 0);
        }
    }
}

static void RefusedValues(void) {
    /* These options do accept the int setter, so the refusal comes from the value: code 1 for an
       unknown protocol and code 3 for a value out of range, not code 7. */
    struct {
        unsigned id;
        int value;
        uint32_t code;
        const char* text;
    } cases[] = {
        {PHYSICAL_PROTOCOL, 5, 1, "Undefined physical protocol\n"},
        {PHYSICAL_PROTOCOL, 10, 1, "Undefined physical protocol\n"},
        {VOLTAGE_BSR, 256, 3, "Invalid parameter value\n"},
        {VOLTAGE_BSR, -2, 3, "Invalid parameter value\n"},
        {ROVINDEL_OPTIONS_BULK_BLOCK, 0, 3, "Invalid parameter value\n"},
        {ROVINDEL_OPTIONS_BULK_BYTES, 6, 3, "Invalid parameter value\n"},
        {ROVINDEL_OPTIONS_LOCALE, 4, 3, "Invalid parameter value\n"},
        {ROVINDEL_OPTIONS_CONFIG_SELECTOR, 4, 3, "Invalid parameter value\n"},
        {ROVINDEL_OPTIONS_CONFIG_SELECTOR, -1, 3, "Invalid parameter value\n"},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        RovindelInterface* engine = NewEngine();
        CHECK_RC(pSetInt(engine, cases[i].id, cases[i].value), cases[i].code);
        CHECK_TEXT(pGetErrorMessage(engine, (int)cases[i].code), cases[i].text);
        pDestroyEngine(engine);
    }
    {
        RovindelInterface* engine = NewEngine();
        unsigned value = 0;
        CHECK_RC(pSetPointer(engine, NETWORK_ADDRESS, NULL), ROVINDEL_ERR_INVALID_PARAMETER);
        /* This failure comes after the refused NULL address, so 72 is now the latest error. */
        CHECK_RC(pGetUint(engine, 12, 0, &value), ROVINDEL_ERR_VALUE_BEFORE_MODULE_INFORMATION);
        CHECK_TEXT(pGetErrorMessage(engine, 72), "Unable to get value before read Module information\n");
        /* Asking for a code other than the latest one gives a mismatch line followed by the latest
           text, although 3 was returned just before. */
        CHECK_TEXT(pGetErrorMessage(engine, 3),
                   "Unmatched error code\nUnable to get value before read Module information\n");
        pDestroyEngine(engine);
    }
}

static void CallbacksAndVersion(void) {
    RovindelInterface* engine = NewEngine();
    VersionInfo version = {0, 0, 0};
    CHECK_RC(pRegisterMessage(engine, NULL, engine), ROVINDEL_ERR_INVALID_PARAMETER);
    CHECK_RC(pRegisterProgress(engine, NULL, engine), ROVINDEL_ERR_INVALID_PARAMETER);
    CHECK_RC(pRegisterMessage(engine, CollectMessage, engine), 0);
    /* Registering the same function under the same key again succeeds but does not count twice:
       one unregister below removes it and the next one is refused. */
    CHECK_RC(pRegisterMessage(engine, CollectMessage, engine), 0);
    CHECK_RC(pRegisterProgress(engine, IgnoreProgress, engine), 0);
    /* The last argument is the key given at registration, and a key that was never registered is
       refused. */
    CHECK_RC(pUnregisterMessage(engine, (void*)1), ROVINDEL_ERR_INVALID_PARAMETER);
    CHECK_RC(pUnregisterMessage(engine, engine), 0);
    CHECK_RC(pUnregisterMessage(engine, engine), ROVINDEL_ERR_INVALID_PARAMETER);
    CHECK_RC(pUnregisterProgress(engine, engine), 0);
    CHECK_RC(pUnregisterProgress(engine, engine), ROVINDEL_ERR_INVALID_PARAMETER);

    /* The engine library carries the project's version. */
    CHECK_RC(pGetVersionInfo(engine, &version), 0);
    CHECK(version.Major == 1 && version.Minor == 0 && version.Subminor == 0);
    CHECK_RC(pGetVersionInfo(engine, NULL), ROVINDEL_ERR_INVALID_PARAMETER);
    CHECK_TEXT(pGetErrorMessage(engine, 3), "Invalid parameter value\n");
    pDestroyEngine(engine);
}

/* The engine opens the bench's bridge through libTplxApi.so. */
static void BridgeThroughTheBridgeLibrary(void) {
    RovindelInterface* engine = NewEngine();
    /* Drops texts of earlier tests, which could otherwise satisfy the HasLine checks. */
    messages[0] = '\0';
    CHECK_RC(pRegisterMessage(engine, CollectMessage, engine), 0);
    CHECK_RC(pSetInt(engine, PHYSICAL_PROTOCOL, 1), 0);
    CHECK_RC(pInitializeEngine(engine), 0);
    CHECK(HasLine("------------------------------------------------------"));
    CHECK(HasLine("  Tplx Version      : 1.15"));
    CHECK(HasLine("  Hbx04 (0x12)      : 1.25 (Hbx virtual bridge)"));
    CHECK(HasLine("  SerialNumber      : 1234"));
    /* Only the label is checked, since the version behind it is left open; HasLine would need the
       full line. */
    CHECK(strstr(messages, "  TplxApi Version   : ") != NULL);
    CHECK_RC(pUninitializeEngine(engine), 0);
    CHECK_RC(pDestroyEngine(engine), 0);
    /* Prints everything collected, so a failed HasLine can be compared with what really arrived. */
    printf("bridge messages:\n%s", messages);
}

/* The engine opens the bench's HID module through libOrvane.Kelvo.so. */
static void HidModuleThroughTheHidLibrary(void) {
    RovindelInterface* engine = NewEngine();
    /* The bridge test has left its lines in the shared buffer. */
    messages[0] = '\0';
    CHECK_RC(pRegisterMessage(engine, CollectMessage, engine), 0);
    /* Protocol 9 selects the HID module, where the bridge test uses 1. */
    CHECK_RC(pSetInt(engine, PHYSICAL_PROTOCOL, 9), 0);
    CHECK_RC(pInitializeEngine(engine), 0);
    CHECK(HasLine("  Kelvo Version     : 1.0.118"));
    CHECK(HasLine("  HID Vendor ID     : 1209"));
    CHECK(HasLine("  HID Product ID    : 1"));
    CHECK(HasLine("  HID Version       : 100"));
    CHECK_RC(pUninitializeEngine(engine), 0);
    CHECK_RC(pDestroyEngine(engine), 0);
    printf("hid messages:\n%s", messages);
}

/* A host that opened the bridge itself hands the engine its handle: the
   engine shares the host's library and leaves the handle to it. */
static void TheHostsOwnHandle(const char* bridgeLibrary) {
    RovindelInterface* engine;
    TplxHandle handle = NULL;
    /* The engine's functions were bound before this second load and are still called below. */
    if (!LoadClientLibrary(bridgeLibrary)) {
        ++failures;
        return;
    }
    BindCommonFunctions();
    CHECK_RC(pCreateByTplxType(1, &handle), ESuccess);
    /* Without a handle there is nothing to connect or to hand over; the check above has already
       counted the failure. */
    if (handle == NULL) return;
    CHECK_RC(pConnect(handle), ESuccess);
    engine = NewEngine();
    CHECK_RC(pSetPointer(engine, TPLX_HANDLE, handle), 0);
    CHECK_RC(pInitializeEngine(engine), 0);
    CHECK_RC(pUninitializeEngine(engine), 0);
    CHECK_RC(pDestroyEngine(engine), 0);
    /* The engine is uninitialized and destroyed by now, so a handle that is still connected shows
       that neither step closed it. The host then disconnects and destroys it itself, in that
       order. */
    CHECK(pIsConnected(handle));
    pDisconnect(handle);
    pDestroy(handle);
}

/* Exit status 2 means wrong arguments, 3 that the engine library did not load, and 1 that a check
   or a binding failed. */
int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s ENGINE_LIBRARY BRIDGE_LIBRARY\n", argv[0]);
        return 2;
    }
    /* Without buffering, lines already printed still reach the parent process if a later call
       crashes. */
    setvbuf(stdout, NULL, _IONBF, 0);
    if (!LoadClientLibrary(argv[1])) return 3;
    BindEngine();
    /* Stops before the first engine call, because a function that was not found would be called
       through a null pointer. */
    if (failures != 0) {
        printf("DONE failures=%d\n", failures);
        return 1;
    }
    CreationAndNullObjects();
    EveryOptionWithEverySetter();
    RefusedValues();
    CallbacksAndVersion();
    BridgeThroughTheBridgeLibrary();
    HidModuleThroughTheHidLibrary();
    TheHostsOwnHandle(argv[2]);
    printf("DONE failures=%d\n", failures);
    return failures == 0 ? 0 : 1;
}
