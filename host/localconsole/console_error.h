// consoleError: the text the page shows for a failed action, chosen by keywords of the error.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex::localconsole {

std::string consoleError(const error& e);

}  // namespace quorvex::localconsole
