/*
 * Narrows device-library results to the codes the program reports: 5 stays 5, while 8 and -1
 * become 4096.
 */
#include "tavrel/device/result.h"

int32_t MapTplxResult(int32_t libraryResult) {
    if ((libraryResult >= 0 && libraryResult <= 7) || libraryResult == 206) return libraryResult;
    switch (libraryResult) {
        case 406: return kTavrelLibraryResult406;
        case 505:
        case 506: return 505;
        default: return kTavrelGeneralFailure;
    }
}
