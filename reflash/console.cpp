/*
 * Holds a terminal session until Enter is pressed or standard input ends.
 */
#include "reflash/console.h"

#include <unistd.h>

namespace reflash {

void PauseOnTerminal(FILE* out) {
    if (!isatty(STDIN_FILENO)) return;
    std::fputs("Press Enter to continue . . . ", out);
    // The prompt has no newline, so without the flush it could stay buffered during the wait.
    std::fflush(out);
    int c;
    do {
        c = std::getchar();
    } while (c != '\n' && c != EOF);
}

}  // namespace reflash
