// The Codex settings document (TOML): read, edit, write, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz/settings_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvex::fuzz::settingsRoundTrip(quorvex::settings::tool::codex, data, size);
  return 0;
}
