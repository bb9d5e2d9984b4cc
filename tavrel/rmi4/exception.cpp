/*
 * Raises discovery's own failures with one fixed code and text prefix.
 */
#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery {

void ThrowDiscoveryException(const std::string& reason) {
    throw Exception("Discovery exception: " + reason, kDiscoveryErrorCode);
}

}  // namespace RMI4::Discovery
