// Reading RFC 3339 times, as servers write them: "2026-12-15T18:40:55Z",
// "2026-12-15T18:40:55.123456+01:00".
#pragma once

#include <chrono>
#include <string_view>

#include "host/common/error.h"

namespace quorvex {

// The instant that text names: date "T" time with optional fractional seconds, then "Z" or a
// numeric offset ("t" and "z" are accepted too). Fractions beyond nanoseconds are cut.
result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace quorvex
