/*
 * Flushes the prompt before blocking, then reads and discards one whole line.
 */
#include "tavrel/common/operator_pause.h"

#include <istream>
#include <ostream>
#include <string>

void WaitForOperator(std::ostream& out, std::istream& in) {
    out << "Press Enter to continue . . . ";
    out.flush();
    std::string line;
    std::getline(in, line);
    out << "\n";
}
