#pragma once

#include <ostream>

#include "quorin/commonlib/result.h"

struct Configuration;

namespace quorin {

// Sorts the device with the first classifier whose conditions all hold (none:
// the Failure action) and carries out that classifier's action; answers the
// action's result.
Result ClassifyAndAct(Configuration& config, std::ostream& out);

}  // namespace quorin
