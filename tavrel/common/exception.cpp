/*
 * Prefixes the text before throwing, so what() returns, say, "Exception: no reply".
 */
#include "tavrel/common/exception.h"

namespace Common {

void ThrowException(const std::string& message) {
    throw Exception("Exception: " + message);
}

}  // namespace Common
