// The content digest that detects later edits of a settings file. The file primitives
// themselves live in host/common/files.h.
#pragma once

#include <string>
#include <string_view>

#include "host/common/files.h"

namespace quorvex::settings {

// Lower-case hexadecimal SHA-256 of bytes (64 characters).
std::string digest(std::string_view bytes);

}  // namespace quorvex::settings
