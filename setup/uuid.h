// Random UUIDs for the unpacking folder's name.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex::setup {

// A new random (version 4) UUID in its standard upper-case form.
result<std::string> randomUUID();

}  // namespace quorvex::setup
