/*
 * Maps the parsed options to a single mode by testing them in a fixed order, so an earlier test
 * hides later ones.
 */
#include "host/entry/modes.h"

namespace quorvex::entry {
namespace {

// Includes restore, which anyTerminalAction leaves out because selectMode has already returned for
// it.
bool anyCliAction(const options& o) {
  return !o.restore.empty() || !o.profile.empty() || !o.switchTo.empty() || o.unbind || o.pair ||
         o.status || o.dryRun || o.list;
}

bool anyTerminalAction(const options& o) {
  return o.status || o.list || !o.profile.empty() || !o.switchTo.empty() || o.unbind || o.dryRun ||
         o.pair;
}

}  // namespace

result<mode> selectMode(options& o) {
  if (o.installAuto) return mode::installAuto;
  if (o.removeAuto) return mode::removeAuto;
  if (o.background) {
    // 0 counts as unset, so the caller's options receive 8791.
    if (o.uiPort == 0) o.uiPort = backgroundPort;
    return mode::background;
  }
  if (o.ui || o.uiDemo) {
    if (anyCliAction(o)) return fail("UI mode cannot be combined with CLI actions");
    return mode::localConsole;
  }
  if (!o.restore.empty()) return mode::restore;
  if (anyTerminalAction(o)) return mode::terminal;
  return mode::foreground;
}

}  // namespace quorvex::entry
