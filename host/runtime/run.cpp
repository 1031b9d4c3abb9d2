#include "host/runtime/run.h"

#include "host/http/opener.h"

namespace quorvex::runtime {

result<> runRuntimeConsoleMode(const runtimeOptions& o, std::ostream& out) {
  auto made = newRuntimeConsole(o.home, o.port, o.ops);
  if (!made) return fail(made.error());
  runtimeConsole& c = **made;
  // The frame listens before anything else happens, so that a taken port ends the mode here.
  auto listening = http::consoleFrame::listen(runtimeValues(), c.routes(), c.csrf(), o.uiPort);
  if (!listening) return fail(listening.error());
  http::consoleFrame& frame = **listening;

  c.invalidate(text::scanToAuthorize);
  c.setBackground(o.background);
  auto open = [&frame, run = o.opener](const std::string& url) {
    http::openBrowser(frame.tasks(), url, run);
  };
  if (!o.noOpen) c.setOpenBrowser(open);
  c.setAutoStart(o.ops.automaticStartupInstalled(o.home));
  if (auto connected = c.connect(); !connected) c.showError(connected.error());
  c.setHost(frame.host());
  c.setShutdown([&frame] { frame.stop(); });

  frame.tasks().spawn([&c](const context::ptr& run) { c.maintain(run); });
  // The frame prints the address and the notice, opens the page, and serves. The foreground
  // opens the page once, here; the background service only for a new device connection.
  http::consoleFrame::runOptions serving{.open = false, .opening = nullptr, .stop = o.stop};
  if (o.background) {
    serving.opening = [&c] { c.openOnConnection(); };
  } else if (!o.noOpen) {
    serving.opening = [&frame, open] { open(frame.url()); };
  }
  result<> served = frame.run(serving, out);

  // The way out, in this order: the run context ends (a tick in progress lets go of the link),
  // the connection ends and the port closes, then the tasks are joined.
  frame.tasks().ctx()->cancel();
  c.closeForExit();
  frame.close();
  c.tasks().close();
  return served;
}

}  // namespace quorvex::runtime
