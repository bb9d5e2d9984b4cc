#pragma once

#include <cstdint>
#include <vector>

#include "platform/virtual_hw_client.h"

// The listing every virtual backend does: LIST, then DESCRIBE of each device.
namespace platform::vhw {

// The raw device records of every device of `kind`, in the bench's order. A device that
// leaves between the list and its description is simply not there.
Status ListDeviceRecords(Client& client, Kind kind, uint32_t timeoutMs,
                         std::vector<std::vector<uint8_t>>& out);

}  // namespace platform::vhw
