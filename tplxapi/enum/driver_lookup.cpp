#include "tplxapi/enum/driver_lookup.h"

bool LookUpStreamDriver(const TplxGuid& interfaceGuid, const char* serialNumber, std::string* description,
                        uint32_t version[4]) {
    // No device-information source is wired up yet: every lookup fails quietly.
    (void)interfaceGuid;
    (void)serialNumber;
    (void)description;
    (void)version;
    return false;
}
