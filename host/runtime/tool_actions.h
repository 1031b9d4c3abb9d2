// toolActions: the tools connected through the relay and put back: automatically after
// authorization, by the page's choice and apply, and by its restore. Each holds the console's mu
// while the tool connection writes the settings, so state requests wait meanwhile.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/common/error.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

class toolActions {
 public:
  explicit toolActions(runtimeConsole& c) : c_(c) {}

  // Connects the preferred tools once authorization made the connection ACTIVE, unless the
  // connection of that generation has ended meanwhile.
  result<> applyAutomaticTools(std::uint64_t generation) EXCLUDES(c_.mu);
  // The page's choice of tools for configuration id: connected at once while ACTIVE, otherwise
  // remembered for the next connection.
  result<> saveTools(std::string_view id, std::string_view packageHash, const toolList& tools)
      EXCLUDES(c_.mu);
  // Connects the chosen tools (absent: every route) and restores those no longer chosen.
  result<> applyConnectionForTools(const toolList& tools) EXCLUDES(c_.mu);
  // Stops the connection, then puts back every unrestored backup, ordinary ones too.
  result<> restoreConnection() EXCLUDES(c_.mu);

 private:
  // The selected configuration while its session is ACTIVE and the console is not closing.
  result<const configuration*> authorizedLocked() const REQUIRES(c_.mu);
  // The tools of the selected configuration connected, those no longer chosen restored.
  result<> applyToolsLocked(const toolList& tools) REQUIRES(c_.mu);

  runtimeConsole& c_;
};

}  // namespace quorvex::runtime
