/*
 * Adds to the base HID connection a process-wide list of open views, each with its own handle.
 * Opening lists the view once the base open succeeds, and closing takes it off before the base
 * closes. Lookups compare identity fields copied into the list at open, under the list's mutex.
 */
#include "kelvo/raw_input/connection.h"

#include <mutex>
#include <utility>
#include <vector>

#include "kelvo/log/line.h"

namespace kelvo {

namespace {

struct ListedView {
    RawInputDeviceHandle handle;
    uint32_t vendorId;
    uint32_t productId;
    uint16_t usagePage;
    uint16_t usage;
    std::string path;
};

struct ViewList {
    std::mutex mutex;
    std::vector<ListedView> views;
    // Starts at 1 because 0 means no handle; it only counts up, so a closed view's handle is not
    // given out again.
    RawInputDeviceHandle next = 1;
};

// Never destroyed: views may close during static teardown.
ViewList& Views() {
    static ViewList* list = new ViewList();
    return *list;
}

}  // namespace

CRawInputConnection::CRawInputConnection() = default;

CRawInputConnection::CRawInputConnection(std::shared_ptr<platform::HidBackend> backend)
    : CHIDConnection(std::move(backend)) {}

CRawInputConnection::~CRawInputConnection() {
    Close();
}

EHidStatus CRawInputConnection::Open(const std::string& path, bool queryOnly, uint32_t timeoutMs) {
    // Dropped first, so a failed open leaves no entry from the earlier view.
    Unlist();
    EHidStatus status = CHIDConnection::Open(path, queryOnly, timeoutMs);
    if (status != EHidStatus::kSuccess) return status;
    ViewList& list = Views();
    std::lock_guard<std::mutex> lock(list.mutex);
    listed_ = list.next++;
    list.views.push_back({listed_, VendorId(), ProductId(), UsagePage(), Usage(), DevicePath()});
    return status;
}

void CRawInputConnection::Close() {
    Unlist();
    CHIDConnection::Close();
}

void CRawInputConnection::Unlist() {
    // Makes a repeated close harmless, such as an explicit one followed by the destructor's.
    if (listed_ == 0) return;
    ViewList& list = Views();
    std::lock_guard<std::mutex> lock(list.mutex);
    std::erase_if(list.views, [&](const ListedView& view) { return view.handle == listed_; });
    listed_ = 0;
}

// With two views open on one path, both get the handle of the one listed first.
RawInputDeviceHandle CRawInputConnection::GetRawInputDeviceHandle() const {
    {
        ViewList& list = Views();
        std::lock_guard<std::mutex> lock(list.mutex);
        for (const ListedView& view : list.views) {
            if (view.vendorId == VendorId() && view.productId == ProductId() &&
                view.usagePage == UsagePage() && view.usage == Usage() && view.path == DevicePath()) {
                return view.handle;
            }
        }
    }
    WriteLogLine(
        "[CRawInputConnection::GetRawInputDeviceHandle] Can't to find raw input device of { VID=0x%X "
        "PID=0x%X "
        "UsagePage=0x%X UsageID=0x%X }",
        VendorId(), ProductId(), UsagePage(), Usage());
    return 0;
}

}  // namespace kelvo
