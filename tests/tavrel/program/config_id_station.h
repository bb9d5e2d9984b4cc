#pragma once

// The files of a production run that tests a module's configuration ID (01020AFF)
// alone: the test definition, the limit workbook and the common limits, written
// into `folder` as definition.xml, limits.xls and common.xml.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "hid_station_connection.h"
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

// The configuration of a production run on the bench's HID station over the
// files above in `folder`, its logs in `folder`/logs (named by the verdict):
// its flash step (on with `flash`) writes `image` whole, `moreTests` (further
// <Test> elements) follow the configuration-ID test, with `approval` it waits
// for the operator's 'y' before it runs, and with `pause` it is held open at
// the end until the console is closed.
inline std::string ConfigIdStationConfiguration(const testsupport::TempFolder& folder, bool flash,
                                                const std::string& image, const std::string& moreTests = "",
                                                bool approval = false, bool pause = false) {
    return std::string("<QubrikConfig Version=\"2.0\">\n") + kHidStationConnection + "<Reflash Enable=\"" +
           (flash ? "true" : "false") + "\"><UpdateArea>Firmware</UpdateArea><Image>" + image +
           "</Image><EraseDelayMillisecond>10</EraseDelayMillisecond><ResetDelayMillisecond>10"
           "</ResetDelayMillisecond></Reflash>\n<TestItems Phase=\"COMB\" TestDefinitionFile=\"" +
           (folder / "definition.xml") + "\"><Test Name=\"ConfigIDTest\" Enable=\"true\"/>" + moreTests +
           "</TestItems>\n<TestLimit><SensorTest>" + (folder / "limits.xls") + "</SensorTest><CommonTest>" +
           (folder / "common.xml") + "</CommonTest></TestLimit>\n<Log Enable=\"true\"><Folder>" +
           (folder / "logs") + "</Folder><Filename>$result.txt</Filename></Log>\n"
           "<Options><Option Name=\"TakeUserApprovalToExecute\" Value=\"" + (approval ? "true" : "false") +
           "\"/><Option Name=\"PauseAtTheEnd\" Value=\"" + (pause ? "true" : "false") +
           "\"/></Options>\n</QubrikConfig>\n";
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
