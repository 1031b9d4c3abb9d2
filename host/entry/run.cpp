/*
 * Turns a command line into an exit status. main parses the flags and calls guardedRun, which
 * converts exceptions into failed results around run; run resolves the home, picks the mode and
 * passes both to the switch in runMode. Failures after parsing come back as results and are
 * printed in one place, at the end of main.
 */
#include "host/entry/run.h"

#include <exception>
#include <new>

#include "host/autostart/automatic_startup.h"
#include "host/common/build_settings.h"
#include "host/common/signals.h"
#include "host/common/task_group.h"
#include "host/entry/flags.h"
#include "host/entry/modes.h"
#include "host/entry/terminal_flow.h"
#include "host/localconsole/run.h"
#include "host/runtime/run.h"

namespace quorvex::entry {
namespace {

result<> runDemoConsole(const options& o, terminal& term) {
  taskGroup watcher;  // closed on the way out, after the console has stopped
  return localconsole::runLocalConsole({.home = o.home,
                                        .uiPort = o.uiPort,
                                        .noOpen = o.noOpen,
                                        .stop = signals::cancelOnSignals(watcher)},
                                       term.out);
}

// Serves three modes: background, foreground and the local console without the demo flag. Only
// background passes true, and selectMode has by then replaced an unset port with 8791.
result<> runRuntimeConsole(const options& o, bool background, terminal& term) {
  taskGroup watcher;  // closed on the way out, after the console has stopped
  return runtime::runRuntimeConsoleMode({.home = o.home,
                                         .port = o.port,
                                         .uiPort = o.uiPort,
                                         .noOpen = o.noOpen,
                                         .background = background,
                                         .stop = signals::cancelOnSignals(watcher)},
                                        term.out);
}

result<> runMode(mode m, const options& o, terminal& term) {
  switch (m) {
    case mode::installAuto:
      return autostart::installAutomaticStartup(o.home, term.out);
    case mode::removeAuto:
      return autostart::removeAutomaticStartup(o.home);
    case mode::background:
      return runRuntimeConsole(o, true, term);
    case mode::foreground:
      return runRuntimeConsole(o, false, term);
    case mode::localConsole:
      // --ui without the demo flag is the runtime console in the foreground.
      if (!o.uiDemo) return runRuntimeConsole(o, false, term);
      return runDemoConsole(o, term);
    case mode::restore:
      return restoreBackup(o);
    case mode::terminal:
      return terminalFlow(o, term, deviceLink::system());
  }
  // Every enumerator returns from its case, so only a value outside the enumeration gets here;
  // without this line control would run off the end of a function that must return a value.
  return {};
}

}  // namespace

// Takes the options by value because it rewrites the home and lets selectMode adjust the port.
result<> run(options o, terminal& term) {
  // Flushed before the first step that can fail, so the version also precedes the error for a bad
  // home.
  term.out << bannerPrefix << build::version << "\n" << std::flush;
  auto home = resolveHome(o.home);
  if (!home) return fail(home.error());
  // Has to happen before runMode, whose modes all read this field. A home that does not exist has
  // already ended the run, whichever mode was asked for.
  o.home = *home;
  auto m = selectMode(o);
  if (!m) return fail(m.error());
  return runMode(*m, o, term);
}

namespace {

// The last resort for an exception that escaped a library call: it is reported like any other
// failure instead of ending the program through std::terminate.
result<> guardedRun(options o, terminal& term) {
  try {
    return run(std::move(o), term);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must come first or the general one
    // would take it.
    return fail("out of memory");
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return fail("internal error");
  }
}

}  // namespace

int main(const std::vector<std::string>& args, terminal& term) {
  options defaults = defaultOptions();
  flagOutcome parsed = parseFlags(args, defaults);
  // Requested help is normal output with status 0; after a complaint the same usage text goes to
  // err with status 2.
  if (parsed.outcome == flagOutcome::help) {
    term.out << usage(defaults) << std::flush;
    return 0;
  }
  if (parsed.outcome == flagOutcome::invalid) {
    term.err << parsed.complaint << "\n" << usage(defaults);
    return 2;
  }
  if (auto r = guardedRun(std::move(parsed.values), term); !r) {
    // Buffered output goes out ahead of the error, so the banner and any progress stay above the
    // message when both streams share a terminal.
    term.out << std::flush;
    const std::string& message = r.error().text();
    term.err << "QUORVEX: " << (term.errIsTerminal ? escapeControls(message) : message) << "\n"
             << std::flush;
    return 1;
  }
  term.out << std::flush;
  return 0;
}

}  // namespace quorvex::entry
