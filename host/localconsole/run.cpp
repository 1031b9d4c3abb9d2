#include "host/localconsole/run.h"

#include "host/localconsole/local_console.h"

namespace quorvex::localconsole {

result<> runLocalConsole(const localOptions& o, std::ostream& out) {
  auto console = newLocalConsole(o.home, true);
  if (!console) return fail(console.error());
  localConsole& c = **console;
  auto listening = http::consoleFrame::listen(consoleValues(), c.routes(), c.token(), o.uiPort);
  if (!listening) return fail(listening.error());
  http::consoleFrame& frame = **listening;

  frame.tasks().spawn(
      [&c, &frame](const context::ptr& run) { c.maintain(run, [&frame] { frame.stop(); }); });
  result<> served = frame.run({.open = !o.noOpen, .opening = nullptr, .stop = o.stop}, out);

  // The way out, in this order: the pending operation under the state lock, then the
  // maintenance task's context (closing the frame cancels it and joins its tasks).
  c.cancelForExit();
  frame.close();
  return served;
}

}  // namespace quorvex::localconsole
