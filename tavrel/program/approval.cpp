/*
 * Reads on/off options and holds the run until the operator approves or refuses it.
 */
#include "tavrel/program/approval.h"

#include <iostream>

bool OptionIsOn(const Pellumo::ConfigFile::OptionMap& options, const char* name) {
    return options.Get(name) == "true";
}

bool TakeUserApproval(const Pellumo::ConfigFile::OptionMap& options, std::istream& in, std::ostream& out) {
    while (OptionIsOn(options, "TakeUserApprovalToExecute")) {
        out << "\n Do you want to execute all the 'Enabled' tests listed above with the device ? \n\n press 'y' "
               "for yes, 'n' to exit ";
        out.flush();
        // Line ends count as answers too: typing x and Enter brings the question up two more
        // times.
        const int answer = in.get();
        if (answer == std::istream::traits_type::eof() || answer == 'n' || answer == 'N') return false;
        if (answer == 'y' || answer == 'Y') return true;
    }
    // Reached when the option is off, without reading any input.
    return true;
}
