// A zip archive holding one executable, as the packaging step ships the host tool.
#pragma once

#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::setup::pack {

// The zip archive's bytes: one entry, name, a regular file of mode 0755 holding bytes, dated
// mtime (seconds since 1970).
result<std::string> zipOneFile(const std::string& name, std::string_view bytes, long long mtime);

}  // namespace quorvex::setup::pack
