// The per-process console token and its constant-time comparison.
#pragma once

#include <string>
#include <string_view>

#include "host/common/error.h"

namespace quorvex::http {

// 64 lower-case hexadecimal characters from 32 bytes of the system's cryptographic random
// source (randomConsoleToken).
result<std::string> randomConsoleToken();

// Whether a presented value equals the token. When the lengths match, the comparison runs over
// the whole length, so its time does not tell where the first difference is.
bool tokensEqual(std::string_view presented, std::string_view token);

}  // namespace quorvex::http
