#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/rmi4/correction.h"
#include "tavrel/rmi4/description/function.h"
#include "tavrel/rmi4/discovery/descriptor_processor.h"
#include "tavrel/rmi4/discovery/device_reader.h"
#include "tavrel/rmi4/discovery/pdt.h"
#include "tavrel/rmi4/discovery/processor.h"

namespace RMI4::Discovery {

// Runs a discovery of the device into root, a "Master" root the caller made
// empty and keeps. 0 success; 2 no root; 4 an error text, a failed step of
// discovery or of the correction; 6 a failed device read during the PDT scan.
int RunDiscovery(ISensorDevice* device, Description::Functions* root);

namespace Public {

// Scans the PDT of pages first to last and builds one described function per entry.
class PDTProcessor {
  public:
    explicit PDTProcessor(ISensorDevice& device, uint8_t firstPage = 0, uint8_t lastPage = 5)
        : reader_(device), firstPage_(firstPage), lastPage_(lastPage) {}
    virtual ~PDTProcessor() = default;

    // The whole discovery; answers the correction's status bits (0x10: the
    // root holds an error text).
    virtual int Discover(Description::Functions& root);
    // Fills the processor list, in lookup order.
    virtual void RegisterProcessors();

  private:
    PDTFunctionProcessor* FindProcessor(uint8_t number, uint8_t revision);
    void ProcessClassic(Description::Functions& root, const PageRecord& record, int& interruptPosition,
                        BaseAddressMap& bases);
    void ProcessDescriptors(Description::Functions& root, const PageRecord& record, int& interruptPosition,
                            BaseAddressMap& bases);

    DeviceReader reader_;
    std::vector<std::unique_ptr<PDTFunctionProcessor>> processors_;
    PDTProcessorRev1 descriptorProcessor_;
    uint8_t firstPage_;
    uint8_t lastPage_;
    int ordinal_ = 0;
};

}  // namespace Public
}  // namespace RMI4::Discovery
