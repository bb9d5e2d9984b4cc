#include "quorin/commonlib/tplx/library_device.h"

#include <array>
#include <utility>

#include "platform/threads/clock.h"
#include "platform/threads/module_follow.h"

namespace commonlib::tplx {

namespace {

constexpr uint32_t kUsbConnection = 1;
constexpr int kOptionOpenHid = 1;  // re-open the HID side, then RMI mode on
constexpr int kOptionRmiMode = 2;
constexpr uint32_t kHidI2cSlowSpeed = 100;
constexpr size_t kInfoTextSize = 512;
// The addresses a probe may use: 0x00-0x07 and 0x78-0x7F are reserved.
constexpr uint8_t kFirstI2cAddress = 0x08, kLastI2cAddress = 0x77;
constexpr uint16_t kPdtFirstEntry = 0x00E9;
constexpr uint16_t kPdtEntrySize = 6;

}  // namespace

LibraryDevice::LibraryDevice(const DeviceTraits& traits, const char* libraryFile,
                             std::unique_ptr<I2cBridgeProtocol> owned, Protocol* borrowed)
    : traits_(traits),
      ownedProtocol_(std::move(owned)),
      protocol_(ownedProtocol_ ? ownedProtocol_.get() : borrowed),
      i2c_(ownedProtocol_.get()),
      pageSelector_(*this),
      functions_(libraryFile),
      rmiMode_(!traits.hidSide),
      libraryFile_(libraryFile != nullptr ? libraryFile : "") {}

LibraryDevice::~LibraryDevice() {
    close();
    functions_.release();
}

Result LibraryDevice::open() {
    close();
    // The controller is powered up again below: its page register is back at 0.
    pageSelector_.forget();
    if (!functions_.bind()) return results::kLibraryNotFound;

    // The HID library leaves the handle as it was when it finds no device.
    TplxHandle handle = nullptr;
    functions_.createByTplxType(kUsbConnection, &handle);
    if (handle == nullptr) return results::kNoDevice;
    handle_ = handle;  // from here on close() releases it
    if (functions_.connect(handle_) != 0) {
        // A bridge another program has claimed is in use, not missing.
        std::string where;
        if (moduleReach(&where) != platform::ModuleReach::kClaimedElsewhere) return results::kLibraryNotFound;
    }
    // A module another program uses is let go untouched (no power-off, no
    // mode change), and the refusal says why.
    const Result claimed = claimModule();
    if (!claimed.ok()) {
        letGoUntouched();
        return claimed;
    }

    int32_t rc = functions_.deconfig(handle_, functions_.target, kCallTimeoutMs);
    if (rc == 0) rc = configureBus();
    if (rc == 0) rc = powerOn();
    if (rc != 0) return results::kTplxError;
    platform::Sleep(kSettleMs);

    if (traits_.detectsAddress) {
        const Result detected = detectI2cAddress();
        if (!detected.ok()) return detected;
    }
    if (traits_.hidSide) return reopen();
    return results::kSuccess;
}

platform::ModuleReach LibraryDevice::moduleReach(std::string* where) {
    char location[512] = {};
    uint32_t result = EErrorNotImplemented;
    if (functions_.getModuleLocation != nullptr)
        result = functions_.getModuleLocation(handle_, location, sizeof location);
    const platform::ModuleReach reach = platform::ReachFromLocationResult(result);
    *where = reach == platform::ModuleReach::kUnknownLocation ? "named " + libraryFile_ + " first device" : location;
    return reach;
}

std::string LibraryDevice::moduleName() {
    const char* name = nullptr;
    if (functions_.getTargetOptionAsString == nullptr ||
        functions_.getTargetOptionAsString(handle_, functions_.target, TPLX_TARGET_OPTION_MODULE_NAME, &name, 0) !=
            0 ||
        name == nullptr) {
        return {};
    }
    return name;
}

Result LibraryDevice::claimModule() {
    std::string where, why;
    const platform::ModuleReach reach = moduleReach(&where);
    return refusalOf(moduleLock_.Claim(reach, where, moduleName(), false, &why), why,
                     platform::ModuleRefusalMoment::kBeforeAnyWrite);
}

Result LibraryDevice::followModule() {
    std::string where, why;
    const platform::ModuleReach reach = moduleReach(&where);
    const platform::ModuleRefusalMoment moment = platform::FollowRefusalMoment(moduleLock_.paths(), reach, where);
    return refusalOf(moduleLock_.Follow(reach, where, moduleName(), false, &why), why, moment);
}

void LibraryDevice::letGoUntouched() {
    TplxHandle unused = std::exchange(handle_, nullptr);
    functions_.disconnect(unused);
    functions_.destroy(unused);
    pageSelector_.forget();
    moduleLock_.Release();
}

Result LibraryDevice::refusalOf(platform::ModuleVerdict verdict, const std::string& why,
                                platform::ModuleRefusalMoment moment) {
    if (verdict == platform::ModuleVerdict::kGo) return results::kSuccess;
    // One device per run: the text lives until the run's exit line is printed.
    static std::string refusal;
    refusal = platform::ModuleRefusalText(verdict, why, moment);
    return Result{refusal.c_str(), verdict == platform::ModuleVerdict::kInUse ? results::kModuleInUse.code
                                                                              : results::kModuleLockUnusable.code};
}

int32_t LibraryDevice::configureBus() {
    const uint16_t target = functions_.target;
    switch (traits_.bus) {
        case DeviceTraits::Bus::RmiI2c:
            return functions_.configI2CRegEx2(handle_, target, eRmiAddress8Bit, ePullupsOn, ePullupsOn, 400,
                                              eAttentionNone, kCallTimeoutMs);
        case DeviceTraits::Bus::HidI2c: {
            const uint32_t speed = i2c_->i2cSpeed == 400 ? 400 : kHidI2cSlowSpeed;
            return functions_.configHidOverI2C(handle_, target, eRmiAddress16Bit, ePullupsOn, ePullupsOn, speed,
                                               eAttentionNone, kCallTimeoutMs);
        }
        case DeviceTraits::Bus::HidUsb:
            // Only the HID library has this function.
            return callChecked(functions_.configHidOverUsb, handle_, eAttentionNone, kCallTimeoutMs);
        case DeviceTraits::Bus::HidI2cInsystem:
            return functions_.configHidOverI2C(handle_, target, eRmiAddress16Bit, ePullupsOn, ePullupsOn, 400,
                                               eAttentionNone, kCallTimeoutMs);
    }
    return kMissingEntryResult;
}

int32_t LibraryDevice::powerOn() {
    // The HID library ignores supplies; the bridge's second supply is its pull-up voltage.
    if (i2c_ == nullptr) return functions_.powerOnEx(handle_, functions_.target, 0, 0, 0, 0, kCallTimeoutMs);
    return functions_.powerOnEx(handle_, functions_.target, i2c_->vdd, i2c_->vbus, i2c_->vled, i2c_->vddtx,
                                kCallTimeoutMs);
}

// Finds the bus address the controller answers at, configured address first.
// Every probe is bounded by its own time-out, so a bus where nothing answers
// ends after at most 113 probes. The reserved addresses (0x00-0x07 and
// 0x78-0x7F) are never probed.
Result LibraryDevice::detectI2cAddress() {
    const uint8_t configured = i2c_->i2cAddress;
    auto reserved = [](uint8_t address) { return address < kFirstI2cAddress || address > kLastI2cAddress; };
    if (!reserved(configured) && answersAsRmi4(configured)) return results::kSuccess;
    for (uint8_t address = kFirstI2cAddress; address <= kLastI2cAddress; ++address) {
        if (address != configured && answersAsRmi4(address)) return results::kSuccess;
    }
    i2c_->i2cAddress = configured;
    return results::kI2cAddressDetectionFailed;
}

// A probe only reads: the page register and page 0's first PDT entry. Other
// devices share the bus (memories, power controllers), and the page-select
// write an RMI4 access starts with would change one of their registers. A
// module just powered is on page 0 and lists a function there.
bool LibraryDevice::answersAsRmi4(uint8_t address) {
    i2c_->i2cAddress = address;
    uint8_t page = 0xFF;
    uint8_t entry[kPdtEntrySize] = {};
    RegisterRequest pageRequest{PageSelector::kPageRegister, 1, &page};
    RegisterRequest entryRequest{kPdtFirstEntry, kPdtEntrySize, entry};
    if (!busTransfer(Direction::Read, &pageRequest, kProbeTimeoutMs).ok() || page != 0) return false;
    if (!busTransfer(Direction::Read, &entryRequest, kProbeTimeoutMs).ok()) return false;
    const uint8_t function = entry[kPdtEntrySize - 1];
    return function != 0x00 && function != 0xFF;
}

Result LibraryDevice::close() {
    if (handle_ == nullptr) return results::kNotOpen;
    // A HID device is left as other HID hosts expect it: RMI mode off.
    const Result modeOff = traits_.hidLibrary ? setRmiMode(false) : results::kSuccess;
    TplxHandle handle = std::exchange(handle_, nullptr);
    const uint16_t target = functions_.target;
    const int32_t powerOff = functions_.powerOff(handle, target, kCallTimeoutMs);
    const int32_t deconfig = functions_.deconfig(handle, target, kCallTimeoutMs);
    functions_.disconnect(handle);
    functions_.destroy(handle);
    pageSelector_.forget();
    // Only once the device is let go may a flash take the module.
    moduleLock_.Release();
    if (powerOff != 0 || deconfig != 0) return results::kTplxError;
    return modeOff;
}

Result LibraryDevice::read(RegisterRequest* request, uint32_t timeoutMs) {
    return transfer(Direction::Read, request, timeoutMs);
}

Result LibraryDevice::write(RegisterRequest* request, uint32_t timeoutMs) {
    return transfer(Direction::Write, request, timeoutMs);
}

Result LibraryDevice::transfer(Direction direction, RegisterRequest* request, uint32_t timeoutMs) {
    const Result checked = checkRequest(request);
    if (!checked.ok()) return checked;
    if (handle_ == nullptr) return results::kNotOpen;
    if (traits_.selectsPages) {
        const Result selected = pageSelector_.selectPage(request->address);
        if (!selected.ok()) return selected;
    }
    return busTransfer(direction, request, timeoutMs);
}

Result LibraryDevice::busTransfer(Direction direction, RegisterRequest* request, uint32_t timeoutMs) {
    if (handle_ == nullptr) return results::kNotOpen;
    const uint16_t bus = traits_.busAddressFromProtocol ? i2c_->i2cAddress : 0;
    const uint16_t reg = traits_.selectsPages ? (request->address & 0xFF) : request->address;
    uint32_t count = 0;
    int32_t rc;
    if (direction == Direction::Read) {
        rc = functions_.readRegister8Data(handle_, functions_.target, bus, reg, request->buffer, request->length,
                                          &count, timeoutMs);
    } else {
        rc = functions_.writeRegister8Data(handle_, functions_.target, bus, reg, request->buffer, request->length,
                                           &count, timeoutMs);
        if (traits_.selectsPages) pageSelector_.noteWrite(request->address, request->length);
    }
    return resultOfCall(rc);
}

Result LibraryDevice::reopen() {
    if (!traits_.hidSide) return results::kNotSupported;
    if (handle_ == nullptr) return results::kNotOpen;
    // Through the bridge the option names the device's I2C address; the HID
    // library takes the RMI mode to switch on.
    const uint32_t value = traits_.busAddressFromProtocol ? i2c_->i2cAddress : traits_.rmiModeNumber;
    const int32_t rc =
        functions_.setTargetOptionAsUInteger32(handle_, functions_.target, kOptionOpenHid, value, kCallTimeoutMs);
    platform::Sleep(kSettleMs);
    // A re-opened device has been reset: its page register is back at 0.
    pageSelector_.forget();
    // The library closed the device: the module is not reached any more.
    if (rc == EErrorHostNotFound) return results::kModuleNotFoundAfterReset;
    if (rc != 0) return results::kTplxError;
    // The module may be back at another path (a USB module re-enumerated by
    // its reset): that path's lock comes first, and a module another program
    // holds there is let go untouched.
    const Result followed = followModule();
    if (!followed.ok()) {
        letGoUntouched();
        return followed;
    }
    rmiMode_ = true;
    return results::kSuccess;
}

Result LibraryDevice::setRmiMode(bool on) {
    if (!traits_.hidSide) return results::kNotSupported;
    if (handle_ == nullptr) return results::kNotOpen;
    const uint32_t mode = on ? traits_.rmiModeNumber : 0;
    const int32_t rc =
        functions_.setTargetOptionAsUInteger32(handle_, functions_.target, kOptionRmiMode, mode, kCallTimeoutMs);
    platform::Sleep(kSettleMs);
    if (rc != 0) return results::kTplxError;
    rmiMode_ = on;
    return results::kSuccess;
}

Result LibraryDevice::getHidAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) {
    if (!traits_.hidLibrary) return results::kNotSupported;
    if (handle_ == nullptr) return results::kNotOpen;
    uint16_t type = 0;
    uint32_t firmwareMajor = 0, firmwareMinor = 0, protocolMajor = 0, protocolMinor = 0;
    std::array<char, kInfoTextSize> info{};
    uint32_t boardRevision = 0, serialNumber = 0, vendor = 0, product = 0, versionNumber = 0;
    const int32_t rc = callChecked(functions_.getControllerInfoHid, handle_, &type, &firmwareMajor, &firmwareMinor,
                                   &protocolMajor, &protocolMinor, info.data(), &boardRevision, &serialNumber,
                                   &vendor, &product, &versionNumber);
    if (rc != 0) return results::kTplxError;
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    version = static_cast<uint16_t>(versionNumber);
    return results::kSuccess;
}

}  // namespace commonlib::tplx
