#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tplx/tplx_descriptor.h"

class CTplxControllerList;

// Device paths name one bridge whatever their letter case; an empty path names none.
bool SameDevicePath(const std::string& a, const std::string& b);

// Appends a USB bridge of the given type name to the list (numbered from the
// list's count); a bridge without a serial number cannot be opened by one and is
// left out. False when the list is full.
bool AddUsbBridgeRecord(CTplxControllerList& list, const char* typeName, const std::optional<std::string>& serialNumber,
                        uint16_t productId);

// The arrivals and removals of USB bridges, as the process's controller manager
// reports them, for a stream that follows its bridge.
class UsbBridgeEvents {
  public:
    virtual ~UsbBridgeEvents() = default;

  protected:
    // Called on the manager's thread with the bridge's device path.
    virtual void OnDeviceArrival(const std::string& path) = 0;
    virtual void OnDeviceRemoval(const std::string& path) = 0;

    // Registering again keeps one listener. No call runs after StopListening returns.
    void StartListening();
    void StopListening();

  private:
    static int OnControllerEvent(void* context, int32_t event, TplxControllerDescriptor* descriptor);
};
