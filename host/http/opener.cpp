#include "host/http/opener.h"

#include "host/common/process.h"

namespace quorvex::http {

result<> runCommand(const context::ptr& ctx, const std::vector<std::string>& argv) {
  auto done = process::run(ctx, argv);
  if (!done) return fail(done.error());
  return {};
}

void openBrowser(taskGroup& tasks, const std::string& url, commandRunner run) {
  // The group joins the task when it closes, so the opener's exit is awaited before the console
  // is gone; the outcome is not looked at.
  tasks.spawn([argv = openerCommand(url), run = std::move(run)](const context::ptr& ctx) {
    (void)run(ctx, argv);
  });
}

}  // namespace quorvex::http
