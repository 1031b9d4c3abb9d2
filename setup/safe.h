// The launcher's symbolic-link check of the places it writes.
#pragma once

#include <string>

#include "host/common/error.h"

namespace quorvex::setup {

inline constexpr const char* linkRefused =
    "Setup stopped because a destination folder is a symbolic link: ";

// Refuses a path of which the item itself or any existing folder above it is a symbolic link,
// naming the first link found going upwards. Items that do not exist or cannot be examined are
// passed over.
result<> safe(const std::string& path);

}  // namespace quorvex::setup
