#include "host/runtime/run.h"

#include "host/common/files.h"
#include "host/http/opener.h"
#include "host/settings/transaction.h"

namespace quorvex::runtime {
namespace {

// A temporary of ours this old in a tool's folder was left by a writer killed before its
// rename, and may hold the relay's address and the local token. A terminal apply may be writing
// a younger one at this moment.
constexpr std::chrono::seconds leftTemporaryAge{10};

void sweepToolTemporaries(const std::string& home) {
  for (settings::tool t : {settings::tool::claudeCode, settings::tool::codex}) {
    std::filesystem::path folder = std::filesystem::path(home) /
                                   std::filesystem::path(settings::settingsTarget(t)).parent_path();
    if (files::safePath(folder.string())) files::sweepStaleTemporaries(folder, leftTemporaryAge);
  }
}

}  // namespace

result<> runRuntimeConsoleMode(const runtimeOptions& o, std::ostream& out) {
  auto made = newRuntimeConsole(o.home, o.port, o.ops);
  if (!made) return fail(made.error());
  runtimeConsole& c = **made;
  // The frame listens before anything else happens, so that a taken port ends the mode here.
  auto listening = http::consoleFrame::listen(runtimeValues(), c.routes(), c.csrf(), o.uiPort);
  if (!listening) return fail(listening.error());
  http::consoleFrame& frame = **listening;

  sweepToolTemporaries(o.home);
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
