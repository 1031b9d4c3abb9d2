// The entry's own output: how a failure reaches standard error.
#include "host/entry/run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "host/common/test_files.h"

namespace quorvex::entry {
namespace {

TEST(EscapeControls, WritesControlCharactersAsEscapesAndKeepsTheRest) {
  struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "device: busy", "device: busy"},
      {"lineBreaks", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
      {"escapeSequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"nulAndDel", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"c1Controls",
       "\xC2\x9B"
       "31m \xC2\x85",
       "\\u009b31m \\u0085"},
      {"loneByte",
       "\x9B"
       "31m",
       "\\x9b31m"},
      {"cutSequence", "\xE2\x82", "\\xe2\\x82"},
      {"text", "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \\x1b",
       "caf\xC3\xA9 \xC2\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD \\x1b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeControls(c.in), c.want);
  }
}

// A failure whose text came from outside (here a --home path) is printed as it is to a file or
// pipe, and with its control characters escaped to a terminal.
TEST(Main, EscapesControlCharactersOnlyWhenErrorsGoToATerminal) {
  const std::string home = "/nonexistent/\x1b[31mred\nQUORVEX: fake";
  const std::string reason = std::string(": ") + std::strerror(ENOENT) + "\n";
  struct {
    bool errIsTerminal;
    std::string want;
  } cases[] = {
      {false, "QUORVEX: " + home + reason},
      {true, "QUORVEX: /nonexistent/\\x1b[31mred\\nQUORVEX: fake" + reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errIsTerminal);
    std::istringstream in;
    std::ostringstream out, err;
    terminal term{in, out, err, c.errIsTerminal};
    EXPECT_EQ(main({"--home", home, "--status"}, term), 1);
    EXPECT_EQ(err.str(), c.want);
  }
}

// --ui without the demo flag is the runtime console; --ui-demo is the demo console, which
// refuses the user's own home before it serves anything.
TEST(Main, TheConsoleFlagsChooseTheirConsole) {
  files::testing::tempHome home;
  const char* saved = std::getenv("HOME");
  std::string before = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  // A computer identity of the wrong length stops the runtime console at its start, so each
  // mode ends at once with the refusal of the console that it chose.
  files::testing::writeText(home.at(".quorvex/computer-id"), std::string(63, 'a'), 0600);
  const std::string runtime = "QUORVEX: invalid computer identity\n";
  struct {
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{}, runtime},
      {{"--ui"}, runtime},
      {{"--background"}, runtime},
      {{"--ui", "--background"}, runtime},
      {{"--ui-demo"}, "QUORVEX: demo requires an explicit isolated --home directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "(none)" : c.flags.front());
    std::istringstream in;
    std::ostringstream out, err;
    terminal term{in, out, err, false};
    std::vector<std::string> args = {"--home", home.path(), "--no-open"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(main(args, term), 1);
    EXPECT_EQ(err.str(), c.want);
  }
  ::setenv("HOME", before.c_str(), 1);
}

}  // namespace
}  // namespace quorvex::entry
