// Chooses the one mode that a quorvex process runs, from its options.
#pragma once

#include "host/common/error.h"
#include "host/entry/options.h"

namespace quorvex::entry {

enum class mode {
  installAuto,
  removeAuto,
  background,    // runtime console as the background service
  localConsole,  // --ui or --ui-demo
  restore,
  terminal,    // the terminal device flow
  foreground,  // runtime console in the foreground
};

inline constexpr long long backgroundPort = 8791;

// First match wins. Refuses a console mode combined with terminal actions. May adjust the
// options the mode reads (the background service's default port).
result<mode> selectMode(options& o);

}  // namespace quorvex::entry
