/*
 * Reads standard input byte by byte until a newline, end of input or a read error; a null buffer
 * skips only the prompt.
 */
#include "quorin/run/pause.h"

#include <unistd.h>

#include <ostream>

namespace quorin {

void PauseAtTheEnd(std::streambuf* console) {
    if (!isatty(STDIN_FILENO)) return;
    if (console) {
        std::ostream prompt(console);
        prompt << "Press Enter to continue . . ." << std::flush;
    }
    char c = 0;
    while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

}  // namespace quorin
