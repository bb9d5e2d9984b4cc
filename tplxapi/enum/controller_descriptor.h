#pragma once

#include <cstdint>

// One enumerated bridge: how it is connected and what opens it. The record
// owns its three texts; the record operations come with the enumerators.
struct TplxControllerDescriptor {
    int32_t Index;
    int32_t ConnectionType;  // ETplxConnectionType: 1 USB, 2 FTDI serial link, 3 socket; 0 not set
    char* TypeName;
    char* SerialNumber;
    uint32_t Version;
    uint32_t LocationId;
    char* DevicePath;  // never null in an initialised record
    uint32_t Port;
    uint32_t UsbProductIdNumber;
};

enum ETplxConnectionType : int32_t {
    eTplxConnectionNone = 0,
    eTplxConnectionUsb = 1,
    eTplxConnectionFtdi = 2,
    eTplxConnectionSocket = 3,
};
