/*
 * Turns the interfaces a HID backend lists into records of the maker's devices and answers queries
 * on them. Enumerate sorts the listing with NaturalPathLess, opens the maker's interfaces one at a
 * time, applies the filters, and copies what each remaining connection reports into a record
 * before closing it. One vector owns the records and a second points at the RMI-capable ones among
 * them; a single mutex guards both. The query methods return plain pointers into that storage, so
 * a later Enumerate or Clear invalidates what they gave out.
 */
#include "kelvo/enumeration/devices.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "kelvo/config.h"
#include "kelvo/enumeration/identity.h"
#include "kelvo/hid/backend.h"
#include "kelvo/hid/connection.h"
#include "kelvo/hid/filters.h"
#include "kelvo/log/line.h"
#include "kelvo/rmi/target_type.h"
#include "platform/text/control_characters.h"

namespace kelvo {

namespace {

constexpr char kSeparator[] = "---------- ---------- ---------- ---------- ---------- ---------- ----------";

// The cast matters because isdigit is undefined for negative values, and a path byte above 0x7F is
// negative where char is signed.
bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// 1 when the configuration file is not loaded or has no such key; a value that
// is not an integer also allows sharing, as the key's default does.
bool AllowDeviceShareSetting() {
    std::shared_ptr<const CConfiguration> configuration = Configuration();
    if (configuration == nullptr || !configuration->IsLoaded()) return true;
    if (configuration->GetEntry(kKeyAllowDeviceShare) == nullptr) return true;
    // An empty optional here means the text is no integer. Sharing is therefore refused by the
    // integer 0 alone: 0 gives false, while 1, 2 or a word gives true.
    std::optional<int32_t> value = configuration->GetIntValue(kKeyAllowDeviceShare);
    return !value || *value != 0;
}

// Copies everything out of an open connection, so the record stays usable once the connection is
// closed. Enumerate therefore calls this before Close.
std::unique_ptr<CHIDDeviceRecord> BuildRecord(const CHIDConnection& connection) {
    auto record = std::make_unique<CHIDDeviceRecord>();
    record->devicePath = connection.DevicePath();
    record->manufacturer = connection.Manufacturer();
    record->product = connection.Product();
    record->serialNumber = connection.SerialNumber();
    record->hasSerialNumber = connection.HasSerialNumber();
    record->vendorId = connection.VendorId();
    record->productId = connection.ProductId();
    record->versionNumber = connection.VersionNumber();
    record->usage = connection.Usage();
    record->usagePage = connection.UsagePage();
    record->inputReportLength = connection.InputReportByteLength();
    record->outputReportLength = connection.OutputReportByteLength();
    record->featureReportLength = connection.FeatureReportByteLength();
    record->targetType = connection.TargetType();
    // Derived from the type just stored, so number and name cannot disagree.
    record->targetTypeName = TargetTypeName(record->targetType);
    record->inputValueCaps = connection.InputValueCapsCount();
    record->inputButtonCaps = connection.InputButtonCapsCount();
    record->outputValueCaps = connection.OutputValueCapsCount();
    record->outputButtonCaps = connection.OutputButtonCapsCount();
    record->featureValueCaps = connection.FeatureValueCapsCount();
    record->featureButtonCaps = connection.FeatureButtonCapsCount();
    // Comes from the configuration, not from the device, and is looked up anew for each record. A
    // later change of the setting does not reach records already built.
    record->allowDeviceShare = AllowDeviceShareSetting();
    record->extendedFeatureSupported = connection.ExtendedFeatureSupported();
    record->productType = connection.ProductType();
    record->physicalProtocol = connection.PhysicalProtocol();
    record->firmwareState = connection.FirmwareState();
    return record;
}

// The device's own strings are shown with their control characters escaped.
void LogRecord(int index, const CHIDDeviceRecord& r) {
    // The index is the position in the sorted listing, not in all_, so the numbers have gaps where
    // an interface was skipped.
    WriteLogLine("Kivra HID Device (%d)", index);
    WriteLogLine("    Device Path: %s", r.devicePath.c_str());
    WriteLogLine("    Manufacturer Name: %s", platform::EscapeControlCharacters(r.manufacturer).c_str());
    WriteLogLine("    Product Name: %s", platform::EscapeControlCharacters(r.product).c_str());
    WriteLogLine("    Serial Number: %s", platform::EscapeControlCharacters(r.serialNumber).c_str());
    WriteLogLine("    Vendor ID: 0x%04X", r.vendorId);
    WriteLogLine("    Product ID: %u (0x%04X)", r.productId, r.productId);
    WriteLogLine("    Version No: %u (0x%04X)", r.versionNumber, r.versionNumber);
    // The braces allow widening but no narrowing, so a field changed to a type wider than unsigned
    // stops the build instead of mismatching %u.
    WriteLogLine("    Length of input report : %u", unsigned{r.inputReportLength});
    WriteLogLine("    Length of output report : %u", unsigned{r.outputReportLength});
    WriteLogLine("    Length of feature report : %u", unsigned{r.featureReportLength});
    WriteLogLine("    Usage for the device: 0x%X", unsigned{r.usage});
    WriteLogLine("    Usage Page for the device: 0x%X", unsigned{r.usagePage});
    WriteLogLine("    Target Device: %s (%u)", r.targetTypeName.c_str(), r.targetType);
    WriteLogLine("    Number of Value Input Caps: %u", unsigned{r.inputValueCaps});
    WriteLogLine("    Number of Button Input Caps: %u", unsigned{r.inputButtonCaps});
    WriteLogLine("    Number of Value Output Caps: %u", unsigned{r.outputValueCaps});
    WriteLogLine("    Number of Button Output Caps: %u", unsigned{r.outputButtonCaps});
    WriteLogLine("    Number of Value Feature Caps: %u", unsigned{r.featureValueCaps});
    WriteLogLine("    Number of Button Feature Caps: %u", unsigned{r.featureButtonCaps});
    WriteLogLine("    Allow device share: %u", r.allowDeviceShare ? 1u : 0u);
    // The next three values are logged just for devices with the extended feature; the others get
    // a fixed 0 line. Each text tests one value and uses the second wording for the rest, so a
    // product type of 0 or 1 is logged as "Touch Screen".
    if (r.extendedFeatureSupported) {
        WriteLogLine("    Product Type: %s", r.productType == 2 ? "Touch Pad" : "Touch Screen");
        WriteLogLine("    Physical Protocol: %s", r.physicalProtocol == 2 ? "HID / USB" : "HID / I2C");
        WriteLogLine("    Firmware State: %s", r.firmwareState == 1 ? "UI mode" : "BL mode");
    } else {
        WriteLogLine("    Support Extended Feature: %u", 0u);
    }
}

}  // namespace

// Writes the output only when the identifier has a case. On kInvalidArgument the caller's variable
// keeps its old content, so the status must be checked first.
EHidStatus GetDeviceRecordValue(const CHIDDeviceRecord& r, uint32_t id, uint32_t* value) {
    if (value == nullptr) return EHidStatus::kInvalidArgument;
    switch (id) {
        case 0:
            *value = r.vendorId;
            break;
        case 1:
            *value = r.productId;
            break;
        case 2:
            *value = r.versionNumber;
            break;
        case 3:
            *value = r.inputReportLength;
            break;
        case 4:
            *value = r.outputReportLength;
            break;
        case 5:
            *value = r.featureReportLength;
            break;
        case 6:
            *value = r.usage;
            break;
        case 7:
            *value = r.usagePage;
            break;
        case 8:
            *value = r.targetType;
            break;
        // The numbering skips 9 here and 16 to 18 further down; those identifiers reach the
        // default case.
        case 10:
            *value = r.inputValueCaps;
            break;
        case 11:
            *value = r.inputButtonCaps;
            break;
        case 12:
            *value = r.outputValueCaps;
            break;
        case 13:
            *value = r.outputButtonCaps;
            break;
        case 14:
            *value = r.featureValueCaps;
            break;
        case 15:
            *value = r.featureButtonCaps;
            break;
        // This value and the two after it are returned even when extendedFeatureSupported is
        // false, unlike in LogRecord, which leaves them out then.
        case 19:
            *value = r.productType;
            break;
        case 20:
            *value = r.physicalProtocol;
            break;
        case 21:
            *value = r.firmwareState;
            break;
        default:
            return EHidStatus::kInvalidArgument;
    }
    return EHidStatus::kSuccess;
}

// Walks both strings in step and decides at the first difference. For "hid-2" and "hid-10" the
// prefix matches, then the runs have 1 and 2 significant digits, so the first is less. Sorting
// needs a strict order, so equal strings must give false.
bool NaturalPathLess(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the digit runs by value: skip leading zeros, then length, then digits.
            size_t ia = i;
            // i and j stay at the start of the runs, because the count of leading zeros is needed
            // again as the tie-break.
            size_t jb = j;
            while (ia < a.size() && a[ia] == '0') ++ia;
            while (jb < b.size() && b[jb] == '0') ++jb;
            // From here the ranges hold the significant digits. A run of zeros only leaves an
            // empty range, so "000" ranks below "1" and has the same value as "0".
            size_t ea = ia;
            size_t eb = jb;
            while (ea < a.size() && IsDigit(a[ea])) ++ea;
            while (eb < b.size() && IsDigit(b[eb])) ++eb;
            // Without leading zeros the longer run is the larger number. Comparing lengths instead
            // of converting to an integer means a run of any length cannot overflow.
            if (ea - ia != eb - jb) return ea - ia < eb - jb;
            // The lengths are equal here, so text order is number order: "19" comes before "21".
            const int order = a.substr(ia, ea - ia).compare(b.substr(jb, eb - jb));
            if (order != 0) return order < 0;
            // Same number: fewer leading zeros first keeps the order total.
            if (ia - i != jb - j) return ia - i < jb - j;
            // Both positions jump past the whole run, so a later round never starts in the middle
            // of a number.
            i = ea;
            j = eb;
            continue;
        }
        // Also reached when just one side is a digit. Comparing as unsigned puts bytes from 0x80
        // up after ASCII on every platform, whatever the sign of char.
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // At least one string is used up here. The result is true when a ended first, as "hid" against
    // "hid-1", and false for identical strings, where 0 < 0.
    return a.size() - i < b.size() - j;
}

CHIDDeviceInfoList::CHIDDeviceInfoList(std::shared_ptr<platform::HidBackend> backend)
    : backend_(std::move(backend)) {}

void CHIDDeviceInfoList::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    // The borrowed pointers go before the records they point at, so rmi_ never refers to a deleted
    // record.
    rmi_.clear();
    all_.clear();
}

// A failed listing returns before the old records are touched, so they stay available. An
// interface that cannot be opened is logged and skipped without changing the result, so success
// may leave the list empty.
EHidStatus CHIDDeviceInfoList::Enumerate() {
    // The local copy holds one backend for the whole pass: the listing and each connection use the
    // same one even if the library's current backend changes meanwhile.
    std::shared_ptr<platform::HidBackend> backend = backend_ != nullptr ? backend_ : CurrentHidBackend();
    std::vector<platform::HidDeviceInfo> interfaces;
    platform::HidResult listed;
    if (backend == nullptr) {
        // A missing backend is turned into a failed listing, so both cases share the error exit
        // below.
        listed.status = platform::HidStatus::kNotSupported;
    } else {
        listed = backend->Enumerate(interfaces);
    }
    if (!listed.Ok()) {
        WriteLogLine("[CHIDDeviceInfoList::Enumerate] Can't get device information handle, error=%u",
                     static_cast<unsigned>(listed.systemError));
        return EHidStatus::kSystemCallFailed;
    }
    // The position after this sort becomes the logged index and the order of both vectors. Being
    // stable, it keeps entries with equal paths as the backend listed them.
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [](const auto& a, const auto& b) { return NaturalPathLess(a.path, b.path); });

    WriteLogLine("Enumerating device...");
    // Taken after the listing and sorting but held through all opens, so readers see either the
    // old set or the complete new one. The price is waiting: ten maker interfaces that each use up
    // the 100 ms open time hold readers for about a second.
    std::lock_guard<std::mutex> lock(lock_);
    rmi_.clear();
    all_.clear();
    // The vendor ID and the configuration are fetched once, so the vendor check and the filters
    // treat every interface of this pass alike.
    const uint16_t maker = MakerVendorId();
    std::shared_ptr<const CConfiguration> configuration = Configuration();

    for (size_t i = 0; i < interfaces.size(); ++i) {
        // Clamped because the log format takes an int; a larger position would not fit.
        const int index = static_cast<int>(std::min<size_t>(i, 0x7FFFFFFF));
        const platform::HidDeviceInfo& info = interfaces[i];
        WriteLogLine("%s", kSeparator);
        WriteLogLine("[CHIDDeviceInfoList::Enumerate] (%d) Opening device at \"%s\"", index,
                     info.path.c_str());
        // The listing already names the vendor: a foreign device is never opened,
        // which spares a time-out on every node this user may not open.
        if (info.vendorId != maker) {
            WriteLogLine("[CHIDDeviceInfoList::Enumerate] Device is opened but not our target");
            continue;
        }
        CHIDConnection connection(backend);
        if (connection.Open(info.path, true, kEnumerationOpenTimeoutMs) != EHidStatus::kSuccess) {
            WriteLogLine("[CHIDDeviceInfoList::Enumerate] Failed to open device");
            continue;
        }
        // The earlier check relied on the listing; this one asks the opened connection itself.
        if (!connection.IsMakerDevice()) {
            WriteLogLine("[CHIDDeviceInfoList::Enumerate] Device is opened but not our target");
            continue;
        }
        HidFilterSubject subject;
        subject.product = connection.Product();
        subject.productId = connection.ProductId();
        subject.extendedFeature = connection.ExtendedFeatureSupported();
        subject.productType = connection.ProductType();
        subject.physicalProtocol = connection.PhysicalProtocol();
        // Without a configuration nothing is filtered. A filtered interface leaves no record and
        // no log line of its own after the opening message.
        if (configuration != nullptr && IsFilteredOut(*configuration, subject)) continue;

        std::unique_ptr<CHIDDeviceRecord> record = BuildRecord(connection);
        // Asked while the connection is still open. Logging comes after Close because it needs
        // just the copied record.
        const bool rmiCapable = connection.IsRmiCapable();
        connection.Close();
        LogRecord(index, *record);
        // The raw pointer must be taken before the move in the next statement, which leaves record
        // null. It stays valid while all_ grows, since the vector moves the owning pointers and
        // not the records.
        if (rmiCapable) rmi_.push_back(record.get());
        all_.push_back(std::move(record));
    }
    return EHidStatus::kSuccess;
}

// Returns the first match in enumeration order, which may be the passed record's own entry if that
// already has the usage. The pointer outlives the lock but not the next Enumerate or Clear.
const CHIDDeviceRecord* CHIDDeviceInfoList::FindCollection(const CHIDDeviceRecord& record,
                                                           uint16_t usage) const {
    std::lock_guard<std::mutex> lock(lock_);
    const std::string physical = PhysicalPath(record.devicePath);
    for (const auto& candidate : all_) {
        // The number comparisons come first so that PhysicalPath, which builds a string, runs just
        // for candidates that pass them.
        if (candidate->vendorId == record.vendorId && candidate->productId == record.productId &&
            candidate->usagePage == kDigitizerUsagePage && candidate->usage == usage &&
            PhysicalPath(candidate->devicePath) == physical) {
            return candidate.get();
        }
    }
    return nullptr;
}

// Returns a copy of the vector, so the caller can iterate without the lock; the records themselves
// still belong to the list.
std::vector<const CHIDDeviceRecord*> CHIDDeviceInfoList::RmiRecords() const {
    std::lock_guard<std::mutex> lock(lock_);
    return rmi_;
}

std::vector<const CHIDDeviceRecord*> CHIDDeviceInfoList::AllRecords() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<const CHIDDeviceRecord*> out;
    out.reserve(all_.size());
    for (const auto& record : all_) out.push_back(record.get());
    return out;
}

}  // namespace kelvo
