#include "host/runtime/run.h"

#include <functional>
#include <string>

#include "host/common/files.h"
#include "host/http/opener.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/home_lock.h"
#include "host/runtime/maintenance_task.h"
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

// How often a background console looks again at a home that another console holds.
constexpr std::chrono::seconds lockRetry{1};
// How long the foreground waits for the opener of the other console's page.
constexpr std::chrono::seconds openerWait{5};

error heldHome(const lockHolder& h) {
  std::string text = "Another QUORVEX console is already running for this home";
  if (h.pid != 0) text += " (process " + std::to_string(h.pid) + ")";
  return error(text + (h.url.empty() ? "." : ": " + h.url));
}

// Takes the home's lock. The foreground gives up on a held one, naming the holder and opening
// its page; the background waits instead, since exiting would have its job manager start it
// again every 30 s. No lock: stopped while waiting.
result<std::optional<homeLock>> holdHome(const runtimeOptions& o, std::ostream& out) {
  auto lock = homeLock::open(o.home);
  if (!lock) return std::unexpected(lock.error());
  // Before any console: only the process's own stop (o.stop, when given) ends the wait.
  context::ptr stop = o.stop ? o.stop : context::withCancel(context::background());
  for (bool told = false;; told = true) {
    auto taken = lock->tryTake();
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::optional<homeLock>(std::move(*lock));
    lockHolder h = lock->holder();
    if (!o.background) {
      if (!o.noOpen && !h.url.empty()) {
        // No console here to stop: the opener's own limit ends it.
        (void)o.opener(context::withTimeout(context::background(), openerWait),
                       http::openerCommand(h.url));
      }
      return std::unexpected(heldHome(h));
    }
    if (!told) out << heldHome(h).text() << " Waiting for it to end.\n" << std::flush;
    if (!stop->sleepFor(lockRetry)) return std::optional<homeLock>();
  }
}

// The console's hooks and its first look at the device, once its frame listens.
void startConsole(runtimeConsole& c, http::consoleFrame& frame, const runtimeOptions& o,
                  const std::function<void(const std::string&)>& open) {
  consoleHooks hooks;
  hooks.background = o.background;
  if (!o.noOpen) hooks.openBrowser = open;
  hooks.shutdown = [&frame] { frame.stop(); };
  c.hooks() = std::move(hooks);
  c.setAutoStart(o.ops.automaticStartupInstalled(o.home));
  if (auto connected = c.devices().connect(); !connected) c.showError(connected.error());
  c.setHost(frame.host());
  frame.tasks().spawn([&c](const context::ptr& run) { c.maintenance().run(run); });
}

// The frame prints the address and the notice, opens the page, and serves until a stop. The
// foreground opens the page once, here; the background service only for a new device
// connection. The way out, in this order: the run context ends (a tick in progress lets go of
// the link), the connection ends and the port closes, then the tasks are joined.
result<> serveConsole(runtimeConsole& c, http::consoleFrame& frame, const runtimeOptions& o,
                      std::ostream& out) {
  auto open = [&frame, run = o.opener](const std::string& url) {
    http::openBrowser(frame.tasks(), url, run);
  };
  startConsole(c, frame, o, open);
  http::consoleFrame::runOptions serving{.open = false, .opening = nullptr, .stop = o.stop};
  if (o.background) {
    serving.opening = [&c] { c.maintenance().openOnConnection(); };
  } else if (!o.noOpen) {
    serving.opening = [&frame, open] { open(frame.url()); };
  }
  result<> served = frame.run(serving, out);

  frame.tasks().ctx()->cancel();
  c.ending().closeForExit();
  frame.close();
  c.tasks().close();
  return served;
}

}  // namespace

result<> runRuntimeConsoleMode(const runtimeOptions& o, std::ostream& out) {
  auto held = holdHome(o, out);
  if (!held) return fail(held.error());
  if (!*held) return {};
  homeLock& lock = **held;
  auto made = newRuntimeConsole(o.home, o.port, o.ops);
  if (!made) return fail(made.error());
  runtimeConsole& c = **made;
  // Settings that an earlier run left pointing at the relay go back before the port is taken:
  // when another program holds it, the tools must not keep sending the token and the prompts
  // there.
  sweepToolTemporaries(o.home);
  c.ending().invalidate(text::scanToAuthorize);
  auto listening =
      http::consoleFrame::listen(runtimeValues(), runtimeRoutes(c), c.csrf(), o.uiPort);
  if (!listening) return fail(listening.error());
  (void)lock.announce((*listening)->url());
  return serveConsole(c, **listening, o, out);
}

}  // namespace quorvex::runtime
