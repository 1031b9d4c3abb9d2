// Opens a console's address in the user's browser through the system's opener program.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/common/error.h"
#include "host/common/task_group.h"

namespace quorvex::http {

// The opener's command line for a URL: "open" on macOS, "xdg-open" on Linux, with the URL as
// its only argument. One file per platform defines it.
std::vector<std::string> openerCommand(const std::string& url);

// Runs a command line to its end, or until ctx ends it; tests put a fake in place of the
// process runner.
using commandRunner =
    std::function<result<>(const context::ptr& ctx, const std::vector<std::string>& argv)>;
result<> runCommand(const context::ptr& ctx, const std::vector<std::string>& argv);

// Starts the opener and returns at once. Its exit is awaited on a task of tasks, and closing
// the group ends an opener still running (xdg-open may wait for the browser it started); a
// failure to start it is ignored, since the printed address serves as well.
void openBrowser(taskGroup& tasks, const std::string& url, commandRunner run = runCommand);

}  // namespace quorvex::http
