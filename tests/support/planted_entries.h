#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/test_files.h"

namespace testsupport {

// What a test plants where a program is to write: a file with known text, a
// symbolic link to it and a FIFO nobody reads, each named `stem` plus its own
// ending in `folder`. The program must not write through the link (the file
// keeps its text) nor wait on the FIFO.
struct PlantedEntries {
    PlantedEntries(const std::string& folder, const std::string& stem)
        : victim(folder + "/" + stem + "-victim"), link(folder + "/" + stem + "-link"), fifo(folder + "/" + stem + "-fifo") {
        WriteWholeFile(victim, kText);
        made = symlink(victim.c_str(), link.c_str()) == 0 && mkfifo(fifo.c_str(), 0600) == 0;
    }

    bool VictimUntouched() const { return ReadWholeFile(victim) == kText; }

    static constexpr const char* kText = "victim";
    std::string victim, link, fifo;
    bool made = false;
};

}  // namespace testsupport
