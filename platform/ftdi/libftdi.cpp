// The FTDI backend over libftdi1 (which runs on libusb-1.0). libftdi1 has no event
// notification nor queue status: a reader thread per opened converter keeps pulling
// the chip's bytes into the receive queue.
#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/ftdi/device.h"
#include "platform/ftdi/receive_queue.h"

namespace platform {

namespace {

// Lists FTDI converters through libftdi1 and opens one as a device whose incoming bytes are pulled
// by its own thread. Enumerating and opening use the same scan, so a path reported by one can be
// matched by the other. An opened device owns its libftdi1 context, and one mutex serialises the
// reader's pulls, the settings and the writes on it. Received bytes go from the reader into a
// queue with its own lock, and callers read from there. Closing first refuses new chip calls, then
// joins the reader, and only then closes the USB handle.
constexpr char kLibftdiPrefix[] = "ftdi:";
constexpr int kStringBytes = 128;
// How long one pull of the reader may hold the chip: a writer waits at most this long.
constexpr int kReaderPollMs = 20;
constexpr size_t kReadChunk = 4096;
constexpr int kMaxPorts = 7;

// Builds a name from the bus and the chain of ports: bus 1 with ports 2 and 4 gives "1-2.4". It
// names the socket, not the converter, so another converter plugged in there gets the same one.
std::string PlaceOf(libusb_device* dev, uint32_t* locationId) {
    uint8_t ports[kMaxPorts] = {};
    const int n = libusb_get_port_numbers(dev, ports, kMaxPorts);
    const uint8_t bus = libusb_get_bus_number(dev);
    std::string place = std::to_string(bus) + "-";
    // A negative n, libusb's error return, skips the loop: the place is then just the bus and a
    // dash, and the location id is 0.
    for (int i = 0; i < n; ++i) place += (i ? "." : "") + std::to_string(ports[i]);
    *locationId = n >= 0 ? FtdiLocationId(bus, std::span<const uint8_t>(ports, static_cast<size_t>(n))) : 0;
    return place;
}

std::optional<std::string> NonEmpty(const char* text) {
    if (!text || !*text) return std::nullopt;
    return std::string(text);
}

struct FtdiContextDeleter {
    void operator()(ftdi_context* ctx) const { ftdi_free(ctx); }
};
using FtdiContext = std::unique_ptr<ftdi_context, FtdiContextDeleter>;

// Every converter libftdi1 finds (its default FTDI ids), with the libusb device kept.
struct Found {
    FtdiDeviceInfo info;
    // Borrowed from the ftdi_device_list, so it is valid only until ftdi_list_free.
    libusb_device* dev = nullptr;
};

// The caller must free the list in every case, after its last use of a Found::dev. A failed search
// leaves `out` as it was and returns libftdi1's code.
FtdiResult FindAll(ftdi_context* ctx, std::vector<Found>& out, ftdi_device_list** list) {
    *list = nullptr;
    const int n = ftdi_usb_find_all(ctx, list, 0, 0);
    if (n < 0) return {FtdiStatus::kIoError, n, 0};
    for (ftdi_device_list* item = *list; item; item = item->next) {
        Found found;
        found.dev = item->dev;
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(item->dev, &desc) == 0) {
            found.info.vendorId = desc.idVendor;
            found.info.productId = desc.idProduct;
        }
        found.info.path = kLibftdiPrefix + PlaceOf(item->dev, &found.info.locationId);
        char manufacturer[kStringBytes] = {}, description[kStringBytes] = {}, serial[kStringBytes] = {};
        // Needs access to the device; without it the strings stay unknown.
        if (ftdi_usb_get_strings(ctx, item->dev, manufacturer, kStringBytes, description, kStringBytes, serial,
                                 kStringBytes) == 0) {
            found.info.description = NonEmpty(description);
            found.info.serialNumber = NonEmpty(serial);
        }
        out.push_back(std::move(found));
    }
    return {FtdiStatus::kOk, 0, out.size()};
}

// Turns a libftdi1 return code into a result: 0 or more is success, and -666 is the library's code
// for an unavailable USB device. The raw code is kept for the caller.
FtdiResult Checked(int rc) {
    if (rc >= 0) return {};
    return {rc == -666 ? FtdiStatus::kDisconnected : FtdiStatus::kIoError, rc, 0};
}

class LibftdiDevice final : public FtdiDevice {
  public:
    LibftdiDevice(FtdiContext ctx, FtdiDeviceInfo info) : ctx_(std::move(ctx)), info_(std::move(info)) {
        // Set before the thread starts, since Run() holds mutex_ for the whole of each pull.
        ctx_->usb_read_timeout = kReaderPollMs;
        reader_ = std::thread([this] { Run(); });
    }
    ~LibftdiDevice() override { Close(); }

    const FtdiDeviceInfo& Info() const override { return info_; }

    FtdiResult SetBaudRate(uint32_t baud) override {
        if (baud == 0 || baud > 12000000) return {FtdiStatus::kInvalidArgument, 0, 0};
        return Locked([&] { return ftdi_set_baudrate(ctx_.get(), static_cast<int>(baud)); });
    }
    FtdiResult SetLineProperties(const FtdiLineProperties& line) override {
        if ((line.dataBits != 7 && line.dataBits != 8) || (line.stopBits != 1 && line.stopBits != 2) ||
            line.parity > FtdiParity::kSpace)
            return {FtdiStatus::kInvalidArgument, 0, 0};
        return Locked([&] {
            // The parity is carried over by number, so FtdiParity has to keep the order of
            // ftdi_parity_type.
            return ftdi_set_line_property(ctx_.get(), line.dataBits == 7 ? BITS_7 : BITS_8,
                                          line.stopBits == 2 ? STOP_BIT_2 : STOP_BIT_1,
                                          static_cast<ftdi_parity_type>(line.parity));
        });
    }
    FtdiResult SetFlowControl(FtdiFlowControl flow, uint8_t xon, uint8_t xoff) override {
        return Locked([&] {
            switch (flow) {
                case FtdiFlowControl::kXonXoff: return ftdi_setflowctrl_xonxoff(ctx_.get(), xon, xoff);
                case FtdiFlowControl::kRtsCts: return ftdi_setflowctrl(ctx_.get(), SIO_RTS_CTS_HS);
                case FtdiFlowControl::kDtrDsr: return ftdi_setflowctrl(ctx_.get(), SIO_DTR_DSR_HS);
                default: return ftdi_setflowctrl(ctx_.get(), SIO_DISABLE_FLOW_CTRL);
            }
        });
    }
    // Nothing is sent to the chip: Read() and Write() pick the values up on their next call. A
    // write timeout of 0 becomes 1 ms, because 0 would mean waiting without end.
    FtdiResult SetTimeouts(uint32_t readMs, uint32_t writeMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        readTimeoutMs_ = readMs;
        // libusb takes 0 as no limit.
        writeTimeoutMs_ = writeMs == kFtdiNoTimeout ? 0 : std::max<uint32_t>(writeMs, 1);
        return {};
    }
    FtdiResult SetLatencyTimer(uint8_t milliseconds) override {
        if (milliseconds == 0) return {FtdiStatus::kInvalidArgument, 0, 0};
        return Locked([&] { return ftdi_set_latency_timer(ctx_.get(), milliseconds); });
    }
    FtdiResult Purge(unsigned what) override {
        FtdiResult r = Locked([&] {
            // Both bits take the combined flush; with neither bit set the call does nothing and
            // succeeds.
            if ((what & 3u) == 3u) return ftdi_tcioflush(ctx_.get());
            if (what & kFtdiPurgeReceive) return ftdi_tciflush(ctx_.get());
            if (what & kFtdiPurgeTransmit) return ftdi_tcoflush(ctx_.get());
            return 0;
        });
        // Bytes the reader has already pulled are out of the chip's reach, so they are dropped
        // here, and only once the flush has worked.
        if (r.Ok() && (what & kFtdiPurgeReceive)) queue_.Clear();
        return r;
    }

    size_t BytesWaiting() override { return queue_.Size(); }
    FtdiResult WaitForData(uint32_t timeoutMs, int abortFd) override { return queue_.Wait(timeoutMs, abortFd); }
    FtdiResult Read(std::span<uint8_t> buffer) override {
        if (buffer.empty()) return {FtdiStatus::kInvalidArgument, 0, 0};
        uint32_t timeout;
        {
            // The lock covers only the copy. Held through the wait below, it would keep Run() from
            // pulling the very bytes being waited for.
            std::lock_guard<std::mutex> lock(mutex_);
            timeout = readTimeoutMs_;
        }
        FtdiResult r = queue_.Wait(timeout, -1);
        if (!r.Ok()) return r;
        r.length = queue_.Take(buffer);
        return r;
    }
    FtdiResult Write(std::span<const uint8_t> data) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return {FtdiStatus::kInvalidArgument, 0, 0};
        ctx_->usb_write_timeout = static_cast<int>(std::min<uint32_t>(writeTimeoutMs_, 0x7FFFFFFF));
        const int rc = ftdi_write_data(ctx_.get(), data.data(), static_cast<int>(data.size()));
        if (rc < 0) return Checked(rc);
        // A short count is reported as a timeout with what was taken: 60 of 100 bytes gives
        // kTimedOut and length 60.
        if (static_cast<size_t>(rc) < data.size()) return {FtdiStatus::kTimedOut, 0, static_cast<size_t>(rc)};
        return {FtdiStatus::kOk, 0, data.size()};
    }

    FtdiResult TransmitQueue(size_t& bytes) override {
        bytes = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return {FtdiStatus::kInvalidArgument, 0, 0};
        // A libftdi1 write returns once the chip has taken every byte: nothing of
        // it waits on the host's side.
        return {};
    }

    // A second call returns at once, so the destructor can run after an explicit Close(). Bytes
    // still queued stay readable; after them a read ends with kDisconnected.
    void Close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        stop_.store(true);
        // Joined without mutex_, which Run() needs to finish its current pull; holding it here
        // would deadlock.
        if (reader_.joinable()) reader_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        ftdi_usb_close(ctx_.get());
        queue_.MarkGone();
    }

  private:
    template <typename Call>
    FtdiResult Locked(Call call) {
        // closed_ is tested under the same lock as the call, so Close() cannot close the handle
        // between the two.
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return {FtdiStatus::kInvalidArgument, 0, 0};
        return Checked(call());
    }

    void Run() {
        std::vector<uint8_t> chunk(kReadChunk);
        while (!stop_.load()) {
            int rc;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                rc = ftdi_read_data(ctx_.get(), chunk.data(), static_cast<int>(chunk.size()));
            }
            if (rc > 0) {
                queue_.Push(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(rc)));
            } else if (rc < 0) {
                // The converter left or broke: no more bytes will come.
                queue_.MarkGone();
                return;
            } else {
                // Sleeps with mutex_ released, which gives a waiting setting or write a chance to
                // take it between empty pulls.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    FtdiContext ctx_;
    FtdiDeviceInfo info_;
    // Guards ctx_, closed_ and the two timeouts; queue_ locks itself.
    std::mutex mutex_;
    bool closed_ = false;
    uint32_t readTimeoutMs_ = kFtdiNoTimeout;
    // In libusb's terms, where 0 is no limit, unlike readTimeoutMs_, which uses kFtdiNoTimeout.
    uint32_t writeTimeoutMs_ = 0;
    FtdiReceiveQueue queue_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

class LibftdiBackend final : public FtdiBackend {
  public:
    FtdiResult Enumerate(std::vector<FtdiDeviceInfo>& out) override {
        out.clear();
        FtdiContext ctx(ftdi_new());
        if (!ctx) return {FtdiStatus::kNoLibrary, 0, 0};
        std::vector<Found> found;
        ftdi_device_list* list = nullptr;
        FtdiResult r = FindAll(ctx.get(), found, &list);
        for (auto& f : found) out.push_back(std::move(f.info));
        // Freed while ctx is still alive: the list holds libusb device references that belong to
        // that context.
        ftdi_list_free(&list);
        return r;
    }

    FtdiResult Open(const std::string& path, std::unique_ptr<FtdiDevice>& out) override {
        out.reset();
        FtdiContext ctx(ftdi_new());
        if (!ctx) return {FtdiStatus::kNoLibrary, 0, 0};
        std::vector<Found> found;
        ftdi_device_list* list = nullptr;
        FtdiResult r = FindAll(ctx.get(), found, &list);
        if (r.Ok()) {
            r = {FtdiStatus::kNotFound, 0, 0};
            for (auto& f : found) {
                if (f.info.path != path) continue;
                const int rc = ftdi_usb_open_dev(ctx.get(), f.dev);
                if (rc == 0) {
                    // The context moves into the device, whose reader starts pulling at once.
                    out = std::make_unique<LibftdiDevice>(std::move(ctx), std::move(f.info));
                    r = {};
                } else {
                    r = {rc == -8 ? FtdiStatus::kAccessDenied : rc == -5 ? FtdiStatus::kBusy : FtdiStatus::kIoError,
                         rc, 0};
                }
                break;
            }
        }
        ftdi_list_free(&list);
        return r;
    }
};

}  // namespace

std::unique_ptr<FtdiBackend> MakeLibftdiBackend() {
    return std::make_unique<LibftdiBackend>();
}

}  // namespace platform
