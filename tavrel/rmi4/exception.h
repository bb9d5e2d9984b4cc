#pragma once

#include <cstdint>
#include <string>

#include "tavrel/common/exception.h"

namespace RMI4::Discovery {

// Discovery's own failures carry code 4096 and a text beginning
// "Discovery exception: "; a failed device read carries the device's code.
class Exception : public Common::Exception {
  public:
    Exception(std::string message, int32_t code) : Common::Exception(std::move(message)), code_(code) {}
    int32_t Code() const { return code_; }

  private:
    int32_t code_;
};

inline constexpr int32_t kDiscoveryErrorCode = 4096;

// Throws Exception("Discovery exception: " + reason, 4096).
[[noreturn]] void ThrowDiscoveryException(const std::string& reason);

}  // namespace RMI4::Discovery
