// The Claude Code settings document (JSON): read, edit, write, read again.
#include <cstddef>
#include <cstdint>

#include "fuzz/settings_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorvex::fuzz::settingsRoundTrip(quorvex::settings::tool::claudeCode, data, size);
  return 0;
}
