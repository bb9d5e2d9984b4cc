/*
 * Turns update notices into messages posted to a window, dropping kinds other than finished and
 * progress.
 */
#include "tplxapi/program/dispatchers.h"

#include "tplxapi/enum/message_window.h"

uint32_t FinishedProgrammingMessage() {
    // The static local registers the name once, on first use, even with several threads calling.
    static const uint32_t message = RegisterMessageName("Finished programming");
    return message;
}

uint32_t ProgramErrorMessage() {
    static const uint32_t message = RegisterMessageName("Program error");
    return message;
}

void CTplxControllerProgrammerHwndDispatcher::Notify(int kind, uint32_t value1, uint32_t value2, EError code) {
    // A window that has gone is skipped inside the post, under the windows' lock.
    if (!window_) return;
    if (kind == kFinished) {
        // Success posts 1 and ESuccess; a failure posts 0 and its code.
        PostToMessageWindow(window_, FinishedProgrammingMessage(), code == ESuccess ? 1u : 0u,
                            static_cast<uintptr_t>(code));
    } else if (kind == kProgress) {
        PostToMessageWindow(window_, ProgramErrorMessage(), uintptr_t{value1}, uintptr_t{value2});
    }
}
