// The terminal actions: list, status, switch, unbind, and a route taken through preview into
// the tools' settings.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/common/error.h"
#include "host/device/board.h"
#include "host/entry/options.h"
#include "host/entry/terminal.h"

namespace quorvex::entry {

using namespace std::chrono_literals;

inline constexpr clock::duration confirmationWait = 30s;

// How the flow reaches devices; tests put an in-process device behind it.
struct deviceLink {
  std::function<result<std::vector<std::string>>()> candidates;
  std::function<result<std::unique_ptr<device::runtimeBoard>>(const std::string&)> open;

  static deviceLink system();
};

result<> terminalFlow(const options& o, terminal& term, const deviceLink& link);

// Restores the backup directory named by --restore.
result<> restoreBackup(const options& o);

}  // namespace quorvex::entry
