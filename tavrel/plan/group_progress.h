#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// How far the group run of the device in progress has come, kept apart from
// the log buffer so that a shutdown on another thread can tell it without
// touching what the tests are writing.
struct GroupProgress {
    std::string current;                                      // the test running, empty between tests
    std::vector<std::pair<std::string, std::string>> done;    // test name and verdict ("Pass", "Fail", "None")
};

void ClearGroupProgress();
void NoteTestStarted(const std::string& name);
void NoteTestFinished(const std::string& name, int32_t result);
GroupProgress GroupProgressSnapshot();
