#include "quorin/property/property.h"

#include <algorithm>

#include "platform/files/whole_file.h"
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

bool ByteArrayProperty::SaveToFile(const std::string& fileName, std::string* why) const {
    // Resize keeps bytes at least length long; never write past them anyway.
    const size_t count = std::min(static_cast<size_t>(std::max<int32_t>(length, 0)), bytes.size());
    // Only into a regular file: never through a link at the name or into a
    // FIFO, and whole or not at all.
    const std::string path = folder + fileName;
    platform::OutputFileError error;
    if (platform::WriteWholeOutputFile(path, bytes.data(), count, error) == platform::WholeFileWrite::kWritten) {
        return true;
    }
    if (why) *why = error.reason;
    return false;
}

}  // namespace quorin
