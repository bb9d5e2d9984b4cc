// The HID backend over Linux hidraw: libudev lists the nodes and watches them come
// and go; each node's report descriptor is split into its collections by our parser.
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/hid/device.h"
#include "platform/hid/hidraw_sysfs.h"
#include "platform/hid/report_shaping.h"
#include "platform/threads/poll_event.h"

namespace platform {

namespace {

// One byte more than `limit` is asked for, so a file of exactly `limit` bytes passes and a longer
// one is refused instead of cut: with 65536, a count of 65537 gives nullopt. An empty file gives
// an empty string, not nullopt.
std::optional<std::string> ReadSysfsFile(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    const size_t n = static_cast<size_t>(in.gcount());
    if (n > limit) return std::nullopt;
    text.resize(n);
    return text;
}

// libudev owns the text behind `value`; trimming it into a new string lets the result outlive the
// device reference.
std::optional<std::string> SysAttr(udev_device* dev, const char* name) {
    const char* value = udev_device_get_sysattr_value(dev, name);
    if (value == nullptr) return std::nullopt;
    return TrimSysfsAttribute(value);
}

// One hidraw node with the collections its descriptor declares. `collections[i]` holds collection
// number i + 1, and HidrawBackend::Open indexes by that rule, so the order must stay and no entry
// may be skipped.
struct HidrawDevice {
    std::string devnode;  // /dev/hidrawN
    std::string syspath;  // of the hidraw node, the key of removals
    bool usesReportIds = false;
    std::vector<HidDeviceInfo> collections;
};

// Everything about one hidraw node that needs no open descriptor. False when the
// node is not a HID device we can describe.
bool DescribeHidraw(udev_device* hidraw, HidrawDevice& out) {
    const char* devnode = udev_device_get_devnode(hidraw);
    const char* syspath = udev_device_get_syspath(hidraw);
    // libudev ties the parent to `hidraw` and gives no reference of its own, so it must not be
    // unreferenced here. The two strings are borrowed in the same way and are copied into `out`
    // below.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw, "hid", nullptr);
    if (devnode == nullptr || syspath == nullptr || hid == nullptr) return false;
    const char* hidSyspath = udev_device_get_syspath(hid);
    if (hidSyspath == nullptr) return false;
    out.devnode = devnode;
    out.syspath = syspath;

    HidUevent uevent;
    const auto ueventText = ReadSysfsFile(std::string(hidSyspath) + "/uevent", 65536);
    if (!ueventText || !ParseHidUevent(*ueventText, uevent)) return false;
    const auto descriptorText =
        ReadSysfsFile(std::string(hidSyspath) + "/report_descriptor", kHidMaxDescriptorBytes);
    if (!descriptorText) return false;
    HidReportDescriptor descriptor;
    // The descriptor is binary and may contain zero bytes, so its length is taken from the
    // string's size, not from a terminator.
    const auto* bytes = reinterpret_cast<const uint8_t*>(descriptorText->data());
    if (!ParseHidReportDescriptor(std::span<const uint8_t>(bytes, descriptorText->size()), descriptor))
        return false;
    out.usesReportIds = descriptor.usesReportIds;

    HidDeviceInfo common;
    common.vendorId = uevent.vendorId;
    common.productId = uevent.productId;
    common.busType = uevent.busType;
    // USB devices have their strings and release number on the USB parent; other
    // buses only have the name and unique id the HID core keeps.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw, "usb", "usb_device")) {
        common.manufacturer = SysAttr(usb, "manufacturer");
        common.product = SysAttr(usb, "product");
        common.serialNumber = SysAttr(usb, "serial");
        if (auto bcd = SysAttr(usb, "bcdDevice")) common.version = ParseHexAttribute(*bcd).value_or(0);
    } else {
        if (!uevent.name.empty()) common.product = uevent.name;
        if (!uevent.uniq.empty()) common.serialNumber = uevent.uniq;
    }
    const std::string physical = HidPhysicalPath(hidSyspath);
    // The bound keeps i + 1 within 16 bits: the last index let through is 65534, which becomes
    // collection 65535 and does not wrap to 0, a number SplitHidCollectionPath refuses.
    for (size_t i = 0; i < descriptor.collections.size() && i < 0xFFFF; ++i) {
        HidDeviceInfo info = common;
        info.collectionNumber = static_cast<uint16_t>(i + 1);
        info.path = HidCollectionPath(physical, info.collectionNumber);
        info.caps = std::move(descriptor.collections[i]);
        // The capabilities have just been moved out of the descriptor, so the usage pair has to be
        // read from their new place.
        info.usagePage = info.caps.usagePage;
        info.usage = info.caps.usage;
        out.collections.push_back(std::move(info));
    }
    return true;
}

// Holds one udev context for the length of a call. `u` is null when udev_new fails, so callers
// test it before listing.
struct UdevHandle {
    udev* u = udev_new();
    ~UdevHandle() {
        if (u) udev_unref(u);
    }
};

// Appends each hidraw node that can be described. A node that vanishes between the scan and the
// lookup, or that DescribeHidraw turns down, is skipped without failing the listing.
bool ListHidraw(udev* u, std::vector<HidrawDevice>& out) {
    udev_enumerate* e = udev_enumerate_new(u);
    if (e == nullptr) return false;
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
        udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
        if (dev == nullptr) continue;
        HidrawDevice device;
        if (DescribeHidraw(dev, device)) out.push_back(std::move(device));
        udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
    return true;
}

// Turns an errno value into a result and keeps the number in `systemError`. Codes not listed here
// stay kIoError. Callers must hand over errno before another call can overwrite it.
HidResult Errno(int error) {
    HidStatus status = HidStatus::kIoError;
    if (error == ENODEV || error == ENXIO || error == EPIPE || error == ESHUTDOWN)
        status = HidStatus::kDisconnected;
    if (error == EACCES || error == EPERM) status = HidStatus::kAccessDenied;
    if (error == ENOENT) status = HidStatus::kNotFound;
    if (error == EBUSY) status = HidStatus::kBusy;
    return {status, error, 0};
}

// Gives poll its timeout: -1 for no limit, 0 once the deadline has passed, otherwise the time
// left, capped to what an int holds. The transfer loops call it before each poll, so retries share
// one deadline: of 100 ms, an interruption after 60 leaves about 40.
int RemainingMs(std::chrono::steady_clock::time_point deadline, uint32_t timeoutMs) {
    if (timeoutMs == 0xFFFFFFFFu) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
}

// Owns the descriptor of one opened collection. `fd_` at -1 while `closed_` is false marks a view
// that was opened without access to its node, which answers kAccessDenied where a closed one
// answers kInvalidArgument; this is why `closed_` is tested first. The descriptor is non-blocking,
// so reads and writes do their waiting in poll.
class HidrawNode final : public HidNode {
  public:
    HidrawNode(HidDeviceInfo info, bool usesReportIds, HidOpenMode mode, int fd)
        : info_(std::move(info)), usesReportIds_(usesReportIds), mode_(mode), fd_(fd) {}
    ~HidrawNode() override { Close(); }

    const HidDeviceInfo& Info() const override { return info_; }

    HidResult WriteOutput(std::span<const uint8_t> report, uint32_t timeoutMs) override {
        if (closed_) return {HidStatus::kInvalidArgument, 0, 0};
        if (mode_ == HidOpenMode::kQueryOnly || fd_ < 0) return {HidStatus::kAccessDenied, 0, 0};
        std::vector<uint8_t> wire;
        // The report is checked and padded once, before the loop, so that each retry sends the
        // same bytes and a bad report fails without any waiting.
        const HidStatus shaped =
            ShapeOutgoingReport(info_.caps, usesReportIds_, HidReportKind::kOutput, report, wire);
        if (shaped != HidStatus::kOk) return {shaped, 0, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, RemainingMs(deadline, timeoutMs));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Errno(errno);
            if (ready == 0) return {HidStatus::kTimedOut, 0, 0};
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return {HidStatus::kDisconnected, ENODEV, 0};
            const ssize_t n = ::write(fd_, wire.data(), wire.size());
            // Readiness from poll is only a hint: the write may still find no room or be
            // interrupted. Both cases go back to poll under the same deadline.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return Errno(errno);
            return {HidStatus::kOk, 0, static_cast<size_t>(n)};
        }
    }

    HidResult ReadInput(std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        if (closed_) return {HidStatus::kInvalidArgument, 0, 0};
        const size_t length = info_.caps.InputReportByteLength();
        if (length == 0 || buffer.size() < length) return {HidStatus::kInvalidArgument, 0, 0};
        if (fd_ < 0) return {HidStatus::kAccessDenied, 0, 0};
        // The node also delivers the reports of its other collections, which may be longer than
        // this one's, so the read buffer is sized for the general maximum and not for `length`.
        std::vector<uint8_t> raw(kHidMaxReportBytes);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, RemainingMs(deadline, timeoutMs));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return Errno(errno);
            if (ready == 0) return {HidStatus::kTimedOut, 0, 0};
            // Waking without POLLIN means only error or hang-up flags are set. When POLLIN is set
            // beside them the read still goes ahead, so waiting data is tried before the
            // disconnect is reported.
            if ((p.revents & POLLIN) == 0) return {HidStatus::kDisconnected, ENODEV, 0};
            const ssize_t n = ::read(fd_, raw.data(), raw.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n < 0) return Errno(errno);
            if (n == 0) return {HidStatus::kDisconnected, ENODEV, 0};
            const auto got = std::span<const uint8_t>(raw.data(), static_cast<size_t>(n));
            size_t shaped = 0;
            // `length` differs by outcome: the collection's full input length for a delivered
            // report, the count set by the shaping for a short one, and the bytes read for one
            // that is too long. A dropped report loops without renewing the deadline, so steady
            // traffic from another collection cannot prolong the wait.
            switch (ShapeInputReport(info_.caps, usesReportIds_, got, buffer, &shaped)) {
                case HidInputShape::kDeliver:
                    return {HidStatus::kOk, 0, length};
                case HidInputShape::kTooShort:
                    return {HidStatus::kShortReport, 0, shaped};
                case HidInputShape::kTooLong:
                    return {HidStatus::kBadReport, 0, got.size()};
                case HidInputShape::kDrop:
                    break;  // another collection's report: keep waiting
            }
        }
    }

    HidResult GetFeature(std::span<uint8_t> buffer) override {
        if (closed_) return {HidStatus::kInvalidArgument, 0, 0};
        const size_t want = FeatureRequestLength(info_.caps, usesReportIds_, buffer);
        if (want == 0) return {HidStatus::kInvalidArgument, 0, 0};
        if (fd_ < 0) return {HidStatus::kAccessDenied, 0, 0};
        std::vector<uint8_t> report(want, 0);
        report[0] = buffer[0];
        const int n = ::ioctl(fd_, HIDIOCGFEATURE(want), report.data());
        if (n < 0) return Errno(errno);
        // The device may return fewer bytes than asked for. With `want` 9 and 5 returned, bytes 0
        // to 4 are copied, the rest of the caller's buffer is zeroed, and the reported length is
        // still 9.
        const size_t got = std::min<size_t>(static_cast<size_t>(n), want);
        std::copy(report.begin(), report.begin() + static_cast<ptrdiff_t>(got), buffer.begin());
        std::fill(buffer.begin() + static_cast<ptrdiff_t>(got), buffer.end(), 0);
        return {HidStatus::kOk, 0, want};
    }

    HidResult SetFeature(std::span<const uint8_t> report) override {
        if (closed_) return {HidStatus::kInvalidArgument, 0, 0};
        std::vector<uint8_t> wire;
        const HidStatus shaped =
            ShapeOutgoingReport(info_.caps, usesReportIds_, HidReportKind::kFeature, report, wire);
        if (shaped != HidStatus::kOk) return {shaped, 0, 0};
        if (fd_ < 0) return {HidStatus::kAccessDenied, 0, 0};
        const int n = ::ioctl(fd_, HIDIOCSFEATURE(wire.size()), wire.data());
        if (n < 0) return Errno(errno);
        return {HidStatus::kOk, 0, wire.size()};
    }

    void Close() override {
        if (closed_) return;
        closed_ = true;
        if (fd_ >= 0) ::close(fd_);
        // The kernel may hand the same number to another file at once, so the closed descriptor is
        // forgotten here. `closed_` stays set to tell this state from a view that never had a
        // descriptor.
        fd_ = -1;
    }

  private:
    HidDeviceInfo info_;
    bool usesReportIds_;
    HidOpenMode mode_;
    int fd_;
    bool closed_ = false;
};

// Runs the event loop on its own thread. The watch and the thread each hold a share of State, so
// when the watch is destroyed from inside its own callback, the monitor, the stop event and the
// callback itself last until the loop returns.
class HidrawHotplugWatch final : public HidHotplugWatch {
  public:
    struct State {
        HidHotplugCallback callback;
        udev* u = nullptr;
        udev_monitor* monitor = nullptr;
        PollEvent stop;
        std::atomic<bool> stopping{false};
        std::map<std::string, std::vector<HidDeviceInfo>> devices;  // by hidraw syspath
        ~State() {
            if (monitor) udev_monitor_unref(monitor);
            if (u) udev_unref(u);
        }

        // Waits on the udev monitor and the stop event together, without a timeout; the stop event
        // is what wakes an idle loop. `devices` is touched only by this thread once it runs, so it
        // needs no lock.
        void Run() {
            while (!stopping.load()) {
                pollfd fds[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
                const int ready = ::poll(fds, 2, -1);
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0 || fds[1].revents != 0 || stopping.load()) return;
                udev_device* dev = udev_monitor_receive_device(monitor);
                if (dev == nullptr) continue;
                const char* action = udev_device_get_action(dev);
                const char* syspath = udev_device_get_syspath(dev);
                std::vector<HidDeviceInfo> infos;
                HidHotplugEvent event = HidHotplugEvent::kArrival;
                if (action != nullptr && syspath != nullptr && std::string_view(action) == "add") {
                    HidrawDevice device;
                    // A node that cannot be described is neither reported nor remembered. One that
                    // can is stored as a copy first, because `infos` then takes the original.
                    if (DescribeHidraw(dev, device)) {
                        devices[device.syspath] = device.collections;
                        infos = std::move(device.collections);
                    }
                } else if (action != nullptr && syspath != nullptr && std::string_view(action) == "remove") {
                    event = HidHotplugEvent::kRemoval;
                    // By now the descriptor can no longer be counted on in sysfs, so the removal
                    // is told from what was stored at arrival or at the start. A node not in the
                    // map causes no callback.
                    auto it = devices.find(syspath);
                    if (it != devices.end()) {
                        infos = std::move(it->second);
                        devices.erase(it);
                    }
                }
                // `infos` holds its own copies, so the device can be released before the
                // callbacks, which may take long or end the loop early. Actions other than "add"
                // and "remove" leave `infos` empty.
                udev_device_unref(dev);
                for (const HidDeviceInfo& info : infos) {
                    // Tested before each collection: a callback that stops the watch on the first
                    // of three collections does not get the other two.
                    if (stopping.load()) return;
                    callback(event, info);
                }
            }
        }
    };

    explicit HidrawHotplugWatch(std::shared_ptr<State> state) : state_(std::move(state)) {
        // The loop may start at once, so the monitor must already be receiving and the device map
        // filled when the state is passed in. The lambda holds its own shared pointer and does not
        // use `this`.
        thread_ = std::thread([s = state_] { s->Run(); });
    }
    ~HidrawHotplugWatch() override { Stop(); }

    void Stop() override {
        // The flag covers a thread that is busy with callbacks, the event one that sleeps in poll.
        // Both are needed, and the flag goes first so that a woken thread finds it set.
        state_->stopping.store(true);
        state_->stop.Set();
        std::lock_guard<std::mutex> lock(threadMutex_);
        if (!thread_.joinable()) return;
        // From inside the callback: the thread holds the state and ends by itself.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

  private:
    std::shared_ptr<State> state_;
    std::mutex threadMutex_;
    std::thread thread_;
};

// Keeps no state between calls: each one makes its own udev context and lists the nodes anew, so a
// path is matched against the devices present at that moment.
class HidrawBackend final : public HidBackend {
  public:
    HidResult Enumerate(std::vector<HidDeviceInfo>& out) override {
        out.clear();
        UdevHandle u;
        std::vector<HidrawDevice> devices;
        if (u.u == nullptr || !ListHidraw(u.u, devices)) return {HidStatus::kIoError, errno, 0};
        for (HidrawDevice& device : devices) {
            for (HidDeviceInfo& info : device.collections) out.push_back(std::move(info));
        }
        // For a listing, `length` counts collections, not bytes.
        return {HidStatus::kOk, 0, out.size()};
    }

    HidResult Open(const std::string& path, HidOpenMode mode, std::unique_ptr<HidNode>& out) override {
        out.reset();
        std::string physical;
        uint16_t number = 0;
        if (!SplitHidCollectionPath(path, physical, number)) return {HidStatus::kNotFound, 0, 0};
        UdevHandle u;
        std::vector<HidrawDevice> devices;
        if (u.u == nullptr || !ListHidraw(u.u, devices)) return {HidStatus::kIoError, errno, 0};
        for (HidrawDevice& device : devices) {
            // The split refuses 0, so `number - 1` cannot wrap, and the size test guards the
            // index. The number only picks the candidate; the full path must also match. "&col002"
            // splits to 2 but differs from the stored "&col02", so it is not found.
            if (number > device.collections.size() || device.collections[number - 1].path != path) continue;
            HidDeviceInfo& info = device.collections[number - 1];
            // O_NONBLOCK keeps a read or write from hanging after poll, so the node's timeouts
            // hold. O_CLOEXEC keeps the descriptor out of programs this process starts.
            const int flags = (mode == HidOpenMode::kQueryOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK;
            int fd = ::open(device.devnode.c_str(), flags);
            if (fd < 0) {
                const int error = errno;
                // A query needs only what sysfs told us; transfers then say access denied.
                if (mode != HidOpenMode::kQueryOnly || (error != EACCES && error != EPERM))
                    return Errno(error);
            } else {
                // hidraw numbers are reused: make sure the node is still the device described.
                hidraw_devinfo raw{};
                // The casts matter: hidraw_devinfo holds signed 16-bit ids. A vendor of 0x8087
                // would read as -32633 and never equal the unsigned 32903 in `info`.
                if (::ioctl(fd, HIDIOCGRAWINFO, &raw) < 0 ||
                    static_cast<uint16_t>(raw.vendor) != info.vendorId ||
                    static_cast<uint16_t>(raw.product) != info.productId) {
                    ::close(fd);
                    return {HidStatus::kNotFound, 0, 0};
                }
            }
            // After a refused query-only open `fd` is still -1 here, and the node takes that as
            // having no access. Otherwise the node now owns the descriptor and closes it.
            out = std::make_unique<HidrawNode>(std::move(info), device.usesReportIds, mode, fd);
            return {HidStatus::kOk, 0, 0};
        }
        return {HidStatus::kNotFound, ENOENT, 0};
    }

    std::unique_ptr<HidHotplugWatch> WatchHotplug(HidHotplugCallback callback, HidResult* result) override {
        auto state = std::make_shared<HidrawHotplugWatch::State>();
        state->callback = std::move(callback);
        state->u = udev_new();
        // The "udev" source sends events after the udev rules have run, so the device node and its
        // permissions are in place when an arrival is reported; "kernel" events would come
        // earlier.
        if (state->u) state->monitor = udev_monitor_new_from_netlink(state->u, "udev");
        if (state->monitor == nullptr || !state->stop.Valid() ||
            udev_monitor_filter_add_match_subsystem_devtype(state->monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(state->monitor) < 0) {
            if (result) *result = {HidStatus::kIoError, errno, 0};
            return nullptr;
        }
        // Know what is present so that a removal can say which collections left.
        std::vector<HidrawDevice> devices;
        // Listed only after receiving is enabled, so a device that arrives in between is not lost:
        // its event waits in the monitor. If it is in the list as well, the loop replaces the
        // entry and still reports the arrival.
        ListHidraw(state->u, devices);
        for (HidrawDevice& device : devices) state->devices[device.syspath] = std::move(device.collections);
        if (result) *result = {HidStatus::kOk, 0, 0};
        return std::make_unique<HidrawHotplugWatch>(std::move(state));
    }
};

}  // namespace

std::unique_ptr<HidBackend> MakeHidrawBackend() {
    return std::make_unique<HidrawBackend>();
}

}  // namespace platform
