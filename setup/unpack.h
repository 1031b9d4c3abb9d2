// Unpacking the verified zip archive into the launcher's unpacking folder.
#pragma once

#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::setup {

// Unpacks the archive at path, whose verified bytes are given, into folder; what an unpacking
// program prints goes to the log descriptor. On macOS /usr/bin/ditto reads the file; on Linux
// libarchive reads the verified bytes themselves.
result<> unpackArchive(const std::string& path, std::string_view bytes, const std::string& folder,
                       int log);

}  // namespace quorvex::setup
