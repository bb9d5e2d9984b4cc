#include "quorin/property/property.h"

#include <algorithm>

#include "quorin/commonlib/utility/module_info.h"

namespace quorin {

ByteArrayProperty::ByteArrayProperty(const char* ownName, PropertyMode readMode, int32_t valueLength,
                                     size_t minimumBytes)
    : Property(ownName, readMode, PropertyType::ByteArray, valueLength),
      folder(commonlib::utility::programModuleInfo().directory),
      minimumBytes_(minimumBytes) {
    Resize(valueLength);
}

void ByteArrayProperty::Resize(int32_t newLength) {
    length = std::max<int32_t>(newLength, 0);
    bytes.resize(std::max<size_t>(static_cast<size_t>(length), minimumBytes_), 0);
}

void ByteArrayProperty::SetLengthFromConfiguration(int32_t newLength) {
    Resize(newLength);
    lengthFromConfiguration = true;
}

}  // namespace quorin
