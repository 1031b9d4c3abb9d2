// configurationActions: the page's import of a signed configuration and removal of one, each an
// operation confirmed with BOOT, and the choice among those on the device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/common/error.h"
#include "host/runtime/operation_runner.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

class configurationActions {
 public:
  explicit configurationActions(runtimeConsole& c) : c_(c) {}

  result<> importConfiguration(std::string_view payload, std::string_view signature)
      EXCLUDES(c_.mu);
  result<> removeConfiguration(std::string_view id, std::string_view packageHash) EXCLUDES(c_.mu);
  // Stops the connection and selects id.
  result<> selectConfiguration(std::string_view id) EXCLUDES(c_.mu);

 private:
  void importTask(const operation& op, const std::string& payload, const std::string& signature,
                  const configuration& c) EXCLUDES(c_.link_.serialMu, c_.mu);
  void removeTask(const operation& op, const std::string& id, const std::string& hash,
                  const std::string& name) EXCLUDES(c_.link_.serialMu, c_.mu);
  // After a confirmation wait: SESSION_END when it failed, else the list read again, whose new
  // generation (listed, when the wait saw it) is the operation's own.
  result<> afterConfirmation(const result<>& waited, std::optional<double> listed)
      REQUIRES(c_.link_.serialMu) EXCLUDES(c_.mu);

  runtimeConsole& c_;
};

}  // namespace quorvex::runtime
