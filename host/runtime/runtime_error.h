// The texts that the user reads for the runtime console's errors.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex::runtime {

std::string runtimeError(const error& err);

}  // namespace quorvex::runtime
