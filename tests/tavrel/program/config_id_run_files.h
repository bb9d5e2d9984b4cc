#pragma once

// The files of a production run that tests one module's configuration ID
// (01020AFF) in `folder`: the test definition ("definition.xml"), the limit
// workbook ("limits.xls", written by xlwt) and the common limits ("common.xml").
// True when all were written.
#include <cstdlib>
#include <string>

#include "support/test_files.h"

inline bool WriteConfigIdRunFiles(const testsupport::TempFolder& folder) {
    testsupport::WriteWholeFile(folder / "definition.xml",
                                "<TestSetting><DefaultSetting><DisableInterrupt>true</DisableInterrupt>"
                                "<DisableCbc>true</DisableCbc><SetNoSleep>true</SetNoSleep>"
                                "<ResetAtTheEnd>true</ResetAtTheEnd><TimeoutSecond>30</TimeoutSecond>"
                                "</DefaultSetting></TestSetting>\n");
    testsupport::WriteWholeFile(folder / "common.xml",
                                "<?xml version=\"1.0\"?>\n<CommonTestLimit>\n  <Test Name=\"ConfigIDTest\"><Limit "
                                "Name=\"ID\" Type=\"ByteArray\" Value=\"01020AFF\"/></Test>\n</CommonTestLimit>\n");
    const std::string command =
        std::string(LIMITS_PYTHON) + " " + LIMITS_WORKBOOK_SCRIPT + " " + (folder / "limits.xls");
    return std::system(command.c_str()) == 0;
}
