/*
 * Checks selectMode through its returned mode, its error text and the port it writes back. The
 * first test sets options singly and together to fix the precedence, the second crosses both
 * console flags with the CLI actions, and the third follows uiPort through repeated calls.
 */
#include "host/entry/modes.h"

#include <gtest/gtest.h>

namespace quorvex::entry {
namespace {

TEST(Modes, FirstMatchWins) {
  struct modeCase {
    const char* name;
    // Changes a default options value; anything it leaves alone stays empty, false or 0.
    std::function<void(options&)> set;
    mode want;
  };
  const modeCase cases[] = {
      {"nothing runs the console in the foreground", [](options&) {}, mode::foreground},
      {"install wins over everything",
       [](options& o) { o.installAuto = o.removeAuto = o.background = o.status = true; },
       mode::installAuto},
      {"remove", [](options& o) { o.removeAuto = o.background = true; }, mode::removeAuto},
      {"background wins over ui", [](options& o) { o.background = o.ui = true; }, mode::background},
      {"background ignores terminal actions", [](options& o) { o.background = o.status = true; },
       mode::background},
      {"ui", [](options& o) { o.ui = true; }, mode::localConsole},
      {"ui with a port is not a CLI action", [](options& o) { o.ui = true, o.port = "/dev/x"; },
       mode::localConsole},
      {"ui-demo", [](options& o) { o.uiDemo = true; }, mode::localConsole},
      {"restore", [](options& o) { o.restore = "/b"; }, mode::restore},
      {"restore wins over terminal actions", [](options& o) { o.restore = "/b", o.list = true; },
       mode::restore},
      {"status", [](options& o) { o.status = true; }, mode::terminal},
      {"list", [](options& o) { o.list = true; }, mode::terminal},
      {"profile", [](options& o) { o.profile = "p.json"; }, mode::terminal},
      {"switch", [](options& o) { o.switchTo = "a"; }, mode::terminal},
      {"unbind", [](options& o) { o.unbind = true; }, mode::terminal},
      {"dry-run", [](options& o) { o.dryRun = true; }, mode::terminal},
      {"pair", [](options& o) { o.pair = true; }, mode::terminal},
      {"port alone runs the console", [](options& o) { o.port = "/dev/x"; }, mode::foreground},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options o;
    c.set(o);
    auto m = selectMode(o);
    // The value must be present before *m is read, and a refusal prints its text.
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(*m, c.want);
  }
}

// Each action is tried alone with --ui and with --ui-demo, 2 times 8 pairings, so dropping one
// term from anyCliAction makes a case fail.
TEST(Modes, ConsoleRefusesCliActions) {
  const std::function<void(options&)> actions[] = {
      [](options& o) { o.restore = "/b"; }, [](options& o) { o.profile = "p"; },
      [](options& o) { o.switchTo = "a"; }, [](options& o) { o.unbind = true; },
      [](options& o) { o.pair = true; },    [](options& o) { o.status = true; },
      [](options& o) { o.dryRun = true; },  [](options& o) { o.list = true; },
  };
  for (bool demo : {false, true}) {
    for (const auto& set : actions) {
      // A fresh value per pairing keeps an earlier action from causing the refusal.
      options o;
      (demo ? o.uiDemo : o.ui) = true;
      set(o);
      auto m = selectMode(o);
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error().text(), "UI mode cannot be combined with CLI actions");
    }
  }
}

TEST(Modes, BackgroundPortDefaultsOnlyWhenUnset) {
  options o;
  o.background = true;
  ASSERT_TRUE(selectMode(o).has_value());
  EXPECT_EQ(o.uiPort, 8791);
  // The same options are used again: a nonzero port must survive the second call.
  o.uiPort = 9000;
  ASSERT_TRUE(selectMode(o).has_value());
  EXPECT_EQ(o.uiPort, 9000);
  // Foreground mode leaves 0 in place; only the background branch fills in a port.
  options fg;
  ASSERT_TRUE(selectMode(fg).has_value());
  EXPECT_EQ(fg.uiPort, 0);
}

}  // namespace
}  // namespace quorvex::entry
