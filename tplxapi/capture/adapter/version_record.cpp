#include "tplxapi/capture/adapter/version_record.h"

FirmwareVersionRecord DescribeFirmwareVersion(uint16_t version, int boardKind) {
    FirmwareVersionRecord r;
    r.version = version;
    r.boardKind = boardKind;
    auto monitoring = [&r](int kind) {
        r.dataMonitoring = true;
        r.moraineId = true;
        if (kind) r.boardKind = kind;
    };
    switch (version) {
        case 1:
            if (boardKind == 3) {
                r.description = kTestPcbDescription;
                monitoring(0);
            } else {
                r.description = "Bug in OCTL initialization. The oscillator may be miscalibrated.";
                r.lowRegistersWritable = false;
            }
            break;
        case 2:
            r.description = "No write access to registers 0x00..0x0A";
            r.lowRegistersWritable = false;
            break;
        case 3: r.description = "Standard version"; break;
        case 4: r.description = "With the Q7730 support"; break;
        case 5: r.description = "Configurable shield mode on pin A0"; break;
        case 6: r.description = "Toggles an IO every CVI"; break;
        case 7: r.description = "Clock Modulation support"; break;
        case 8: r.description = "Supports Clock Modulation and Low Power"; break;
        case 9:
        case 10:
            r.description = "Supports Clock Modulation and Data Monitoring";
            monitoring(0);
            break;
        case 11:
        case 15:
            r.description = "Supports Synchronized Clock Modulation and Data Monitoring";
            monitoring(0);
            break;
        case 12:
        case 13:
            r.description = "Basic version";
            r.moraineId = true;
            r.boardKind = 2;
            break;
        case 14:
            r.description = "Basic version with data monitoring";
            monitoring(2);
            break;
        case 16:
            r.description = "Supports Synchronized Clock Modulation and Data Monitoring";
            monitoring(2);
            break;
        case 32:
            r.description = "Image sensor. Supports Data Monitoring";
            monitoring(3);
            break;
        default: r.description = "Unknown version"; break;
    }
    return r;
}
