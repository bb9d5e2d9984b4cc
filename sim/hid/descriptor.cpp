/*
 * Encodes a device's HID report descriptor as a byte stream. BuildReportDescriptor passes one
 * Writer through the collection functions in turn, and the Writer appends a prefix byte and
 * little-endian data for each item. Global items (usage page, logical range, report size, count
 * and ID) stay in force until they are set again, while usages are used up by the next main item.
 * The order of the calls is therefore part of the result, and a global changed in one function
 * also affects what is written after it.
 */
#include "hid/descriptor.h"

namespace vbench {
namespace {

// Item types and tags of the HID 1.11 short items used here.
enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };
enum MainTag : uint8_t {
    kInput = 0x8,
    kOutput = 0x9,
    kCollection = 0xA,
    kFeature = 0xB,
    kEndCollection = 0xC
};
enum GlobalTag : uint8_t {
    kUsagePage = 0x0,
    kLogicalMinimum = 0x1,
    kLogicalMaximum = 0x2,
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
};
enum LocalTag : uint8_t { kUsage = 0x0 };

constexpr uint32_t kCollectionPhysical = 0x00;
constexpr uint32_t kCollectionApplication = 0x01;
constexpr uint32_t kCollectionLogical = 0x02;
constexpr uint32_t kDataVariable = 0x02;  // Data, Variable, Absolute
constexpr uint32_t kConstant = 0x03;      // Constant, Variable: padding
constexpr uint16_t kVendorPage = 0xFF00;
constexpr uint16_t kGenericDesktop = 0x01;
constexpr uint16_t kDigitizer = 0x0D;

class Writer {
  public:
    // Unsigned data in the fewest bytes (0, 1, 2 or 4).
    void Unsigned(ItemType type, uint8_t tag, uint32_t value, bool allow_empty = false) {
        // Page 0xFF00 needs two bytes and goes out as 06 00 FF; report size 8 needs one and goes
        // out as 75 08.
        size_t size = (allow_empty && value == 0) ? 0 : value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
        Emit(type, tag, value, size);
    }
    // Signed data (logical extents) in the fewest bytes that keep the sign.
    void Signed(ItemType type, uint8_t tag, int32_t value) {
        // The host sign-extends these values, so 255 takes two bytes (26 FF 00 as a logical
        // maximum); a lone FF would read as -1.
        size_t size = (value >= -128 && value <= 127) ? 1 : (value >= -32768 && value <= 32767) ? 2 : 4;
        Emit(type, tag, static_cast<uint32_t>(value), size);
    }
    // End Collection has no data and encodes as the single byte C0. Each Collection item needs one
    // to match it.
    void End() { Emit(kMain, kEndCollection, 0, 0); }
    std::vector<uint8_t> bytes;

  private:
    void Emit(ItemType type, uint8_t tag, uint32_t value, size_t size) {
        // Short items have no three-byte form: size code 3 means four data bytes.
        uint8_t size_code = size == 4 ? 3 : static_cast<uint8_t>(size);
        bytes.push_back(static_cast<uint8_t>(tag << 4 | type << 2 | size_code));
        for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
};

// One vendor report: an array of 8-bit values filling the report after its ID byte.
void VendorReport(Writer& w, uint8_t id, uint8_t usage, MainTag kind, uint16_t length) {
    w.Unsigned(kGlobal, kReportId, id);
    w.Unsigned(kLocal, kUsage, usage);
    // The length counts the report ID, which is not one of the values, so 64 gives a count of 63.
    // It must be at least 1.
    w.Unsigned(kGlobal, kReportCount, static_cast<uint32_t>(length - 1));
    w.Unsigned(kMain, kind, kDataVariable);
}

void VendorCollection(Writer& w, const HidConfig& config) {
    w.Unsigned(kGlobal, kUsagePage, kVendorPage);
    w.Unsigned(kLocal, kUsage, 0x01);
    w.Unsigned(kMain, kCollection, kCollectionApplication);
    // The range 0-255 and the 8-bit size are set once here and hold for all the vendor reports
    // below, which set just their own ID, usage and count.
    w.Signed(kGlobal, kLogicalMinimum, 0);
    w.Signed(kGlobal, kLogicalMaximum, 0xFF);
    w.Unsigned(kGlobal, kReportSize, 8);
    VendorReport(w, kReportWrite, 0x02, kOutput, config.output_length);
    VendorReport(w, kReportReadRequest, 0x03, kOutput, config.output_length);
    VendorReport(w, kReportReadData, 0x04, kInput, config.input_length);
    VendorReport(w, kReportAttention, 0x05, kInput, config.input_length);
    VendorReport(w, kReportMode, 0x06, kFeature, config.feature_length);
    if (config.kind == HidKind::kBridgeLite) {
        VendorReport(w, kReportBridgeConfig, 0x07, kFeature, config.feature_length);
    }
    w.End();
}

// X and Y of the generic desktop page, 16 bits each, 0-4095.
void Position(Writer& w) {
    // Relies on the caller for the report ID and a logical minimum of 0. Leaves the generic
    // desktop page, maximum 4095, size 16 and count 1 in force, so the caller must set again
    // whatever its next field needs different.
    w.Unsigned(kGlobal, kUsagePage, kGenericDesktop);
    w.Signed(kGlobal, kLogicalMaximum, 4095);
    w.Unsigned(kGlobal, kReportSize, 16);
    w.Unsigned(kGlobal, kReportCount, 1);
    w.Unsigned(kLocal, kUsage, 0x30);
    w.Unsigned(kMain, kInput, kDataVariable);
    w.Unsigned(kLocal, kUsage, 0x31);
    w.Unsigned(kMain, kInput, kDataVariable);
}

// Input report 0x01: [01, tip switch (bit 0), contact id, x (2), y (2), contact count].
void FingerCollection(Writer& w) {
    w.Unsigned(kGlobal, kUsagePage, kDigitizer);
    w.Unsigned(kLocal, kUsage, 0x04);  // touch screen
    w.Unsigned(kMain, kCollection, kCollectionApplication);
    w.Unsigned(kGlobal, kReportId, kReportFinger);
    w.Unsigned(kLocal, kUsage, 0x22);  // finger
    w.Unsigned(kMain, kCollection, kCollectionLogical);
    w.Signed(kGlobal, kLogicalMinimum, 0);
    w.Signed(kGlobal, kLogicalMaximum, 1);
    w.Unsigned(kGlobal, kReportSize, 1);
    w.Unsigned(kGlobal, kReportCount, 1);
    w.Unsigned(kLocal, kUsage, 0x42);  // tip switch
    w.Unsigned(kMain, kInput, kDataVariable);
    // Seven padding bits after the one-bit switch bring the contact id to a byte boundary.
    w.Unsigned(kGlobal, kReportCount, 7);
    w.Unsigned(kMain, kInput, kConstant);
    w.Signed(kGlobal, kLogicalMaximum, 127);
    w.Unsigned(kGlobal, kReportSize, 8);
    w.Unsigned(kGlobal, kReportCount, 1);
    w.Unsigned(kLocal, kUsage, 0x51);  // contact identifier
    w.Unsigned(kMain, kInput, kDataVariable);
    Position(w);
    w.End();
    // Position changed the page, maximum and size, so they are set back here; its count of 1 still
    // fits. The fields add up to 1 + 7 + 8 + 16 + 16 + 8 = 56 bits, which with the ID byte makes
    // kFingerReportLength.
    w.Unsigned(kGlobal, kUsagePage, kDigitizer);
    w.Signed(kGlobal, kLogicalMaximum, 10);
    w.Unsigned(kGlobal, kReportSize, 8);
    w.Unsigned(kLocal, kUsage, 0x54);  // contact count
    w.Unsigned(kMain, kInput, kDataVariable);
    w.End();
}

// Input report 0x05: [05, tip switch / barrel switch / in range (bits 0-2), x (2), y (2), pressure (2)].
void PenCollection(Writer& w) {
    w.Unsigned(kGlobal, kUsagePage, kDigitizer);
    w.Unsigned(kLocal, kUsage, 0x02);  // pen
    w.Unsigned(kMain, kCollection, kCollectionApplication);
    w.Unsigned(kGlobal, kReportId, kReportPen);
    w.Unsigned(kLocal, kUsage, 0x20);  // stylus
    w.Unsigned(kMain, kCollection, kCollectionPhysical);
    w.Signed(kGlobal, kLogicalMinimum, 0);
    w.Signed(kGlobal, kLogicalMaximum, 1);
    w.Unsigned(kGlobal, kReportSize, 1);
    // Three one-bit fields take the three usages below in order, so the order of the usages fixes
    // which bit is which.
    w.Unsigned(kGlobal, kReportCount, 3);
    w.Unsigned(kLocal, kUsage, 0x42);  // tip switch
    w.Unsigned(kLocal, kUsage, 0x44);  // barrel switch
    w.Unsigned(kLocal, kUsage, 0x32);  // in range
    w.Unsigned(kMain, kInput, kDataVariable);
    w.Unsigned(kGlobal, kReportCount, 5);
    w.Unsigned(kMain, kInput, kConstant);
    Position(w);
    w.Unsigned(kGlobal, kUsagePage, kDigitizer);
    // Pressure keeps the 16-bit size and count of 1 that Position left. The total is 3 + 5 + 16 +
    // 16 + 16 = 56 bits, and with the ID byte that is kPenReportLength.
    w.Signed(kGlobal, kLogicalMaximum, 1023);
    w.Unsigned(kLocal, kUsage, 0x30);  // tip pressure
    w.Unsigned(kMain, kInput, kDataVariable);
    w.End();
    w.End();
}

}  // namespace

std::vector<uint8_t> BuildReportDescriptor(const HidConfig& config) {
    Writer w;
    VendorCollection(w, config);
    // The finger and pen functions set their own page, range, size and count before their first
    // field, so either can be left out without changing the other.
    if (config.finger) FingerCollection(w);
    if (config.pen) PenCollection(w);
    return w.bytes;
}

}  // namespace vbench
