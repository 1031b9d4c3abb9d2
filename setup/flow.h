// The setup flow: confirm, verify the packaged host tool, install it under ~/.quorvex/tools and
// have it install its automatic startup.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/error.h"
#include "setup/dialogs.h"

namespace quorvex::setup {

// What the flow reaches outside itself.
struct setupEnvironment {
  std::string home;                      // the user's home as the system tells it
  std::string manifest;                  // the embedded manifest, Base64
  std::string platformKey;               // this build's key
  std::optional<std::string> resources;  // the resources folder; none when missing
  std::string agentDefinition;           // the automatic-startup file to look at
  dialogs* ask = nullptr;
  std::function<result<>(const std::string& path, std::string_view bytes, const std::string& folder,
                         int log)>
      unpack;
};

// The whole flow, once. Succeeds after installation and after a cancelled question; a failure
// after the log was opened carries the log's tail and path (SetupFailure).
result<> setup(const setupEnvironment& env);

}  // namespace quorvex::setup
