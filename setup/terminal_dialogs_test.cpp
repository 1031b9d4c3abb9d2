/*
 * Drives the terminal dialogs through string streams, so the typed input and both outputs can be
 * compared as text. The interactive and assumeYes flags are set by hand to reach each way a
 * question can end.
 */
#include "setup/terminal_dialogs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quorvex::setup {
namespace {

// The empty string is the end of input and "\n" an empty line; both cancel. The result must hold a
// value even then, because declining isn't an error.
TEST(TerminalDialogs, OnlyYesChoosesTheFirstButton) {
  struct {
    const char* typed;
    bool confirmed;
  } cases[] = {
      {"yes\n", true}, {"Y\n", true}, {" YES \r\n", true}, {"no\n", false},
      {"\n", false},   {"", false},   {"set up\n", false}, {"yess\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::istringstream in(c.typed);
    std::ostringstream out, err;
    terminalDialogs d(in, out, err, true, false);
    auto r = d.ask(updateQuestion());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.confirmed);
    EXPECT_TRUE(out.str().starts_with("Update QUORVEX on this Mac\n\n"));
    EXPECT_TRUE(out.str().ends_with("Type yes to update, anything else to cancel: "));
  }
}

// A "yes" is waiting in the input, so the failure shows that it is never used without a terminal.
TEST(TerminalDialogs, WithoutATerminalTheQuestionIsShownAndNotGuessed) {
  std::istringstream in("yes\n");
  std::ostringstream out, err;
  terminalDialogs d(in, out, err, false, false);
  auto r = d.ask(firstSetupQuestion());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "No terminal to answer on. Run quorvex-setup in a terminal, or with --yes to answer "
            "\"Set up\".");
  EXPECT_EQ(out.str(),
            "Set up QUORVEX on this Mac\n\n" + firstSetupQuestion().informative + "\n\n");

  // Still no terminal, but the advance yes is enough.
  terminalDialogs yes(in, out, err, false, true);
  EXPECT_EQ(yes.ask(firstSetupQuestion()).value_or(false), true);
}

TEST(TerminalDialogs, AlertsGoToTheErrorStream) {
  std::istringstream in;
  std::ostringstream out, err;
  terminalDialogs(in, out, err, true, false).alert("QUORVEX could not finish setup", "why");
  EXPECT_EQ(err.str(), "QUORVEX could not finish setup\nwhy\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quorvex::setup
