#include "kelvo/rmi/left_owed.h"

#include <map>
#include <mutex>

namespace kelvo {

namespace {

struct LeftOwed {
    std::mutex lock;
    // One entry per device at most, taken by the next object: no growth.
    std::map<std::string, OwedReports> byDevice;
};

// Never destroyed: device objects may go during static teardown.
LeftOwed& Left() {
    static LeftOwed* left = new LeftOwed();
    return *left;
}

}  // namespace

void LeaveOwed(const std::string& device, const OwedReports& owed) {
    LeftOwed& left = Left();
    std::lock_guard<std::mutex> guard(left.lock);
    if (owed.InStep()) {
        left.byDevice.erase(device);
    } else {
        left.byDevice.insert_or_assign(device, owed);
    }
}

std::optional<OwedReports> TakeOwed(const std::string& device) {
    LeftOwed& left = Left();
    std::lock_guard<std::mutex> guard(left.lock);
    auto it = left.byDevice.find(device);
    if (it == left.byDevice.end()) return std::nullopt;
    OwedReports owed = std::move(it->second);
    left.byDevice.erase(it);
    return owed;
}

}  // namespace kelvo
