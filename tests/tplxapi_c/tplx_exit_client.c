/* A client of libTplxApi.so that ends with a controller listener still
   registered, as a careless program does. Started by
   tests/tplxapi/enum/exit_with_listener_test.cpp with
     tplx_exit_client <library> <end>
   where <end> says how the process ends once the listener is in:
     "return"    main returns;
     "exit"      exit() on a thread of its own while main waits;
     "in-listener"  the listener calls exit() on the first event, which the
                 client asks its starter for with the line "BENCH usb-unplug 0";
     "fork"      main forks; the child calls exit() at once, and the parent,
                 once the child has ended, returns from main;
     "fork-in-listener"  the listener forks on the first event (asked for as
                 above); the child calls exit() inside the listener, and the
                 parent, once the child has ended, calls exit() there too.
   A child that has not ended within kChildSeconds is killed and the client
   exits 1 (never waiting for good). The error stream goes to the output, so
   the starter sees any sanitizer report there, the child's too. The library
   must let each process end cleanly: exit status 0 and no report. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "client_common.h"
#include "tplx/tplx_descriptor.h"

/* Time a forked child's exit() may take, sanitizer exit checks included. */
enum { kChildSeconds = 20 };

static bool exitInListener = false;
static bool forkInListener = false;
static volatile int forkedChild = 0;

/* LeakSanitizer asks this before its check at exit. A child forked from a
   process with threads inherits the runtime's records of threads it does not
   have: the check then reports what their stacks held ("False leaks are
   possible") or waits for good on an allocator lock one of them held at the
   fork. So a forked child ends without that check; every other sanitizer check
   stays on in it, and the parent's leak check is kept. */
int __lsan_is_turned_off(void);
int __lsan_is_turned_off(void) {
    return forkedChild;
}

/* Forks; the child calls exit(0) at once. The parent waits for it, within the
   bound: 0 when it ended with status 0, 1 otherwise. */
static int ForkAndExitInChild(void) {
    struct timespec start, now;
    const struct timespec slice = {0, 10 * 1000 * 1000};
    int status = 0;
    pid_t ended = 0;
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        printf("fork failed\n");
        return 1;
    }
    if (child == 0) {
        forkedChild = 1;
        exit(0);
    }
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended != 0) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= kChildSeconds) break;
        nanosleep(&slice, NULL);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        printf("CHILD DID NOT END\n");
        return 1;
    }
    if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        printf("CHILD ENDED BADLY %d\n", status);
        return 1;
    }
    printf("CHILD ENDED\n");
    fflush(stdout);
    return 0;
}

static int Listener(void* context, int32_t event, TplxControllerDescriptor* descriptor) {
    (void)context;
    (void)descriptor;
    printf("EVENT %d\n", (int)event);
    fflush(stdout);
    if (forkInListener) exit(ForkAndExitInChild());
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
    if (strcmp(end, "return") != 0 && strcmp(end, "exit") != 0 && strcmp(end, "in-listener") != 0 &&
        strcmp(end, "fork") != 0 && strcmp(end, "fork-in-listener") != 0) {
        printf("usage: tplx_exit_client <library> return|exit|in-listener|fork|fork-in-listener\n");
        return 2;
    }
    dup2(STDOUT_FILENO, STDERR_FILENO);
    exitInListener = strcmp(end, "in-listener") == 0;
    forkInListener = strcmp(end, "fork-in-listener") == 0;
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
    if (strcmp(end, "fork") == 0) return ForkAndExitInChild();
    if (exitInListener || forkInListener) {
        if (!AskStarter("BENCH", "usb-unplug 0")) {
            printf("no event asked for\n");
            return 1;
        }
        for (;;) pause();
    }
    return 0;
}
