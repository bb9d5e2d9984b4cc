/* A client of libTplxApi.so that ends with a controller listener still
   registered, as a careless program does. Started by
   tests/tplxapi/enum/exit_with_listener_test.cpp with
     tplx_exit_client <library> <end>
   where <end> says how the process ends once the listener is in:
     "return"    main returns;
     "exit"      exit() on a thread of its own while main waits;
     "in-listener"  the listener calls exit() on the first event, which the
                 client asks its starter for with the line "BENCH usb-unplug 0".
   The error stream goes to the output, so the starter sees any sanitizer
   report there. The library must let the process end cleanly: exit status 0
   and no report. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "client_common.h"
#include "tplx/tplx_descriptor.h"

static bool exitInListener = false;

static int Listener(void* context, int32_t event, TplxControllerDescriptor* descriptor) {
    (void)context;
    (void)descriptor;
    printf("EVENT %d\n", (int)event);
    fflush(stdout);
    if (exitInListener) exit(0);
    return 0;
}

static void* ExitFromThread(void* unused) {
    (void)unused;
    exit(0);
}

int main(int argc, char** argv) {
    bool (*pRegisterListener)(TplxControllerListener, void*);
    pthread_t thread;
    static int context;
    const char* end = argc == 3 ? argv[2] : "";
    if (strcmp(end, "return") != 0 && strcmp(end, "exit") != 0 && strcmp(end, "in-listener") != 0) {
        printf("usage: tplx_exit_client <library> return|exit|in-listener\n");
        return 2;
    }
    dup2(STDOUT_FILENO, STDERR_FILENO);
    exitInListener = strcmp(end, "in-listener") == 0;
    if (!LoadClientLibrary(argv[1])) return 1;
    BIND(pRegisterListener, "TplxController_RegisterListener");
    if (!pRegisterListener) return 1;
    if (!pRegisterListener(&Listener, &context)) {
        printf("registration refused\n");
        return 1;
    }
    printf("REGISTERED\n");
    fflush(stdout);
    if (strcmp(end, "exit") == 0) {
        if (pthread_create(&thread, NULL, &ExitFromThread, NULL) != 0) return 1;
        for (;;) pause();
    }
    if (exitInListener) {
        if (!AskStarter("BENCH", "usb-unplug 0")) {
            printf("no event asked for\n");
            return 1;
        }
        for (;;) pause();
    }
    return 0;
}
