#pragma once

#include <optional>
#include <string>

#include "kelvo/rmi/owed_reports.h"

// What a device object still owed when it went (its handle destroyed, or the
// object replaced by one of another report form), kept for the next device
// object on the same device in this process: the module may still send those
// reports, and the new object must not take one for its own read's answer.
namespace kelvo {

// Keeps the ledger for the device (its physical path); a ledger in step leaves
// nothing. The latest left for a device replaces an earlier one.
void LeaveOwed(const std::string& device, const OwedReports& owed);
// The ledger left for the device, taken away; nullopt when none was left.
std::optional<OwedReports> TakeOwed(const std::string& device);

}  // namespace kelvo
