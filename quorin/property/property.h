#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorin/commonlib/result.h"

namespace commonlib {
class Device;
}
class RmiFunctionMap;

namespace quorin {

// The phase in which the main sequence reads a property.
enum PropertyMode : int32_t { Ui = 1, Bootloader = 2, UiAndBootloader = 3, System = 4 };

enum PropertyType : int32_t { Bool = 0, Int = 1, ByteArray = 2, String = 3 };

inline constexpr const char* kNotRetrievedText = "property value is not retrieved";

// One named fact read from the device or the host. The registry owns every
// property; everybody else keeps plain pointers.
class Property {
  public:
    Property(const char* ownName, PropertyMode readMode, PropertyType type, int32_t valueLength)
        : name(ownName ? ownName : ""), mode(readMode), valueType(type), length(valueLength) {}
    virtual ~Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    virtual Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) = 0;
    virtual bool IsRetrieved() const { return retrieved; }
    virtual bool GetBool() const { return false; }
    virtual int32_t GetInt() const { return 0; }
    virtual const std::string* GetString() const { return nullptr; }
    virtual const uint8_t* GetBytes() const { return nullptr; }
    virtual const std::string& GetText() const { return valueText.empty() ? name : valueText; }
    virtual bool IsDefined() const { return true; }

    std::string valueText = kNotRetrievedText;
    bool retrieved = false;
    std::string name;
    PropertyMode mode;
    PropertyType valueType;
    int32_t length;
};

class BoolProperty : public Property {
  public:
    BoolProperty(const char* ownName, PropertyMode readMode, int32_t valueLength)
        : Property(ownName, readMode, PropertyType::Bool, valueLength) {}
    bool GetBool() const override { return value; }

    bool value = false;
};

class IntProperty : public Property {
  public:
    IntProperty(const char* ownName, PropertyMode readMode, int32_t valueLength)
        : Property(ownName, readMode, PropertyType::Int, valueLength) {}
    int32_t GetInt() const override { return value; }

    int32_t value = 0;
};

class StringProperty : public Property {
  public:
    StringProperty(const char* ownName, PropertyMode readMode, int32_t valueLength)
        : Property(ownName, readMode, PropertyType::String, valueLength) {}
    const std::string* GetString() const override { return &value; }

    std::string value;
};

class ByteArrayProperty : public Property {
  public:
    // minimumBytes: what the property's own reads and texts need whatever
    // length the configuration fixes.
    ByteArrayProperty(const char* ownName, PropertyMode readMode, int32_t valueLength, size_t minimumBytes = 0);
    const uint8_t* GetBytes() const override { return bytes.data(); }

    // The configuration's predefined value fixes how many bytes are read and
    // compared; the buffer never shrinks below what the property needs.
    void SetLengthFromConfiguration(int32_t newLength);
    // Resizes to newLength (at least the minimum); new bytes are zero.
    void Resize(int32_t newLength);
    // Writes length bytes to folder + fileName (created or truncated; only a
    // regular file, never through a link at that name); true when the whole
    // value was written. A file that did not take it all is removed, so no
    // cut value is left to be read as the device's. On a failure `why`, when
    // given, gets the reason.
    bool SaveToFile(const std::string& fileName, std::string* why = nullptr) const;

    std::vector<uint8_t> bytes;
    std::string folder;      // the program's folder, with its closing separator
    std::string outputFile;  // also save the value here (relative to folder)
    bool lengthFromConfiguration = false;

  private:
    size_t minimumBytes_;
};

// Integer property that also carries the pin and pull-up masks of the sensor
// ID query.
class SensorID : public IntProperty {
  public:
    SensorID() : IntProperty("SensorID", PropertyMode::Bootloader, 4) {}
    Result Read(commonlib::Device* device, const RmiFunctionMap* functionMap) override;

    uint16_t pinMask = 0;
    uint16_t pullupMask = 0;
};

// Stands for a name that nobody registered: never read, never defined.
class NullProperty : public Property {
  public:
    explicit NullProperty(const char* requestedName)
        : Property(("~" + std::string(requestedName ? requestedName : "")).c_str(), PropertyMode::Ui,
                   PropertyType::Bool, 0) {}
    Result Read(commonlib::Device*, const RmiFunctionMap*) override { return commonlib::results::kNullPointer; }
    const std::string& GetText() const override { return name; }
    bool IsDefined() const override { return false; }
};

}  // namespace quorin
