#pragma once

// The files of a production run that tests a module's configuration ID (01020AFF)
// alone: the test definition, the limit workbook and the common limits, written
// into `folder` as definition.xml, limits.xls and common.xml.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/test_files.h"

namespace tavrel_program {

// False when the workbook could not be written (`command` is what ran).
inline bool WriteConfigIdStationFiles(const testsupport::TempFolder& folder, std::string& command) {
    testsupport::WriteWholeFile(folder / "definition.xml",
                                "<TestSetting><DefaultSetting><DisableInterrupt>true</DisableInterrupt>"
                                "<DisableCbc>true</DisableCbc><SetNoSleep>true</SetNoSleep>"
                                "<ResetAtTheEnd>true</ResetAtTheEnd><TimeoutSecond>30</TimeoutSecond>"
                                "</DefaultSetting></TestSetting>\n");
    testsupport::WriteWholeFile(folder / "common.xml",
                                "<?xml version=\"1.0\"?>\n<CommonTestLimit>\n  <Test Name=\"ConfigIDTest\"><Limit "
                                "Name=\"ID\" Type=\"ByteArray\" Value=\"01020AFF\"/></Test>\n</CommonTestLimit>\n");
    command = std::string(LIMITS_PYTHON) + " " + LIMITS_WORKBOOK_SCRIPT + " " + (folder / "limits.xls");
    return std::system(command.c_str()) == 0;
}

// The names of the logs the run wrote into `folder`/logs (none when it wrote none).
inline std::vector<std::string> LogNames(const testsupport::TempFolder& folder) {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "logs", missing)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace tavrel_program
