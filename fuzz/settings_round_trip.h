// The settings document round trip shared by the TOML and the JSON fuzzer: a document is read,
// edited at key paths, written, and the bytes written read back as the tree that was meant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/settings/tool.h"

namespace quorvex::fuzz {

// Input: the document's bytes, then optionally a NUL byte and edit lines, one JSON value a line:
// [["key", ...], value] sets the value at that path, [["key", ...]] removes the key.
void settingsRoundTrip(settings::tool t, const std::uint8_t* data, std::size_t size);

}  // namespace quorvex::fuzz
