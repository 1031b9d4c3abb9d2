#include "host/autostart/system_automatic.h"

#include "host/common/context.h"
#include "host/common/process.h"
#include "host/common/running_executable.h"
#include "host/common/user_home.h"
#include "host/http/opener.h"

namespace quorvex::autostart {
namespace {

// Installation ends right after this, so the opener is waited for (xdg-open may wait for the
// browser it starts, hence the bound); whether it worked is not looked at, as the console's own
// opening does not.
void openAndWait(const std::string& url) {
  (void)process::run(context::withTimeout(context::background(), openerWait),
                     http::openerCommand(url));
}

}  // namespace

automaticSystem systemAutomaticFor(const automaticJob& job, commandRunner run) {
  return {
      .job = &job,
      .run = std::move(run),
      .sleep = sleepFor,
      .executable = runningExecutable,
      .userHome = userHome,
      .openBrowser = openAndWait,
  };
}

}  // namespace quorvex::autostart
