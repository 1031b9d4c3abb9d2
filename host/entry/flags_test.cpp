/*
 * Checks parseFlags and usage against their visible results. A table of command lines runs through
 * parseFlags, comparing the outcome and then, where a case supplies one, a predicate on the parsed
 * options. Two further tests pin the wording of complaints and the layout of the usage text. All
 * of them start from the same defaults, in which only home and server differ from a fresh options
 * value.
 */
#include "host/entry/flags.h"

#include <gtest/gtest.h>

namespace quorvex::entry {
namespace {

// Home and server are non-empty so that a kept, an overwritten and a printed default can be told
// apart from an unset field.
options defaults() {
  options d;
  d.home = "/home/u";
  d.server = "https://quorvex.app";
  return d;
}

// One command line and what it must give. check may be nullptr, as in the help and invalid cases,
// and then only the outcome and complaint are examined.
struct parseCase {
  const char* name;
  std::vector<std::string> args;
  flagOutcome::kind outcome;
  std::function<bool(const options&)> check;
};

TEST(Flags, ParsesAsTheCommandLineIsWritten) {
  const parseCase cases[] = {
      {"one dash, next argument",
       {"-port", "/dev/x"},
       flagOutcome::parsed,
       [](const options& o) { return o.port == "/dev/x"; }},
      {"two dashes, equals",
       {"--port=/dev/x"},
       flagOutcome::parsed,
       [](const options& o) { return o.port == "/dev/x"; }},
      {"equals keeps later equals signs",
       {"--switch=a=b"},
       flagOutcome::parsed,
       [](const options& o) { return o.switchTo == "a=b"; }},
      {"empty value by equals",
       {"--home="},
       flagOutcome::parsed,
       [](const options& o) { return o.home.empty(); }},
      {"bare boolean",
       {"--status", "-list"},
       flagOutcome::parsed,
       [](const options& o) { return o.status && o.list; }},
      {"boolean with value",
       {"--status=false", "-dry-run=1"},
       flagOutcome::parsed,
       [](const options& o) { return !o.status && o.dryRun; }},
      {"boolean does not take the next argument",
       {"--status", "false", "--list"},
       flagOutcome::parsed,
       [](const options& o) { return o.status && !o.list; }},
      {"value may start with a dash",
       {"--switch", "-x"},
       flagOutcome::parsed,
       [](const options& o) { return o.switchTo == "-x"; }},
      {"stops at the first non-flag",
       {"--status", "word", "--list"},
       flagOutcome::parsed,
       [](const options& o) { return o.status && !o.list; }},
      {"stops after a lone --",
       {"--", "--status"},
       flagOutcome::parsed,
       [](const options& o) { return !o.status; }},
      {"a lone dash is not a flag",
       {"-", "--status"},
       flagOutcome::parsed,
       [](const options& o) { return !o.status; }},
      {"defaults kept",
       {},
       flagOutcome::parsed,
       [](const options& o) {
         return o.home == "/home/u" && o.server == "https://quorvex.app" && o.uiPort == 0;
       }},
      {"integer",
       {"--ui-port", "8080"},
       flagOutcome::parsed,
       [](const options& o) { return o.uiPort == 8080; }},
      {"later flag wins",
       {"--port=a", "--port=b"},
       flagOutcome::parsed,
       [](const options& o) { return o.port == "b"; }},
      {"-h", {"-h"}, flagOutcome::help, nullptr},
      {"--help after others", {"--status", "--help"}, flagOutcome::help, nullptr},
      {"unknown flag", {"--nope"}, flagOutcome::invalid, nullptr},
      {"unknown flag after a good one", {"--status", "-x=1"}, flagOutcome::invalid, nullptr},
      {"non-integer port", {"--ui-port", "80a"}, flagOutcome::invalid, nullptr},
      {"integer overflow", {"--ui-port=99999999999999999999"}, flagOutcome::invalid, nullptr},
      {"bad boolean", {"--status=yes"}, flagOutcome::invalid, nullptr},
      {"missing value", {"--home"}, flagOutcome::invalid, nullptr},
      {"three dashes", {"---status"}, flagOutcome::invalid, nullptr},
      {"no name", {"-=x"}, flagOutcome::invalid, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    flagOutcome r = parseFlags(c.args, defaults());
    // A wrong outcome ends the whole test here, printing the complaint, before the predicate looks
    // at values.
    ASSERT_EQ(r.outcome, c.outcome) << r.complaint;
    if (c.outcome == flagOutcome::invalid) {
      EXPECT_FALSE(r.complaint.empty());
    }
    // A std::function built from nullptr is false; calling it would throw std::bad_function_call.
    if (c.check) {
      EXPECT_TRUE(c.check(r.values));
    }
  }
}

// The complaint shows one dash although the arguments have two, because it is built from the bare
// name.
TEST(Flags, ComplaintsNameTheFlag) {
  EXPECT_EQ(parseFlags({"--nope"}, defaults()).complaint, "flag provided but not defined: -nope");
  EXPECT_EQ(parseFlags({"--ui-port=x"}, defaults()).complaint,
            "invalid value \"x\" for flag -ui-port: parse error");
}

TEST(Flags, UsageListsEveryFlagInNameOrderWithHelpAndDefaults) {
  std::string text = usage(defaults());
  const char* names[] = {"background", "dry-run", "home",    "install-auto", "list",    "no-open",
                         "pair",       "port",    "profile", "remove-auto",  "restore", "server",
                         "status",     "switch",  "ui",      "ui-demo",      "ui-port", "unbind"};
  // Each search starts just past the previous match, so a name that stands earlier than expected
  // is not found and the order is checked along with the presence.
  std::size_t at = 0;
  for (const char* name : names) {
    // A type word follows the name of a string or integer flag after a space, while a boolean's
    // name ends its line. Requiring one or the other keeps "ui" from matching "ui-demo".
    std::size_t found = text.find(std::string("  -") + name + " ", at);
    if (found == std::string::npos) found = text.find(std::string("  -") + name + "\n", at);
    ASSERT_NE(found, std::string::npos) << name << " missing or out of order";
    at = found + 1;
  }
  EXPECT_NE(text.find("configuration home (isolated testing supported) (default \"/home/u\")"),
            std::string::npos);
  EXPECT_NE(text.find("pairing server (default \"https://quorvex.app\")"), std::string::npos);
  // The line break right after the help text shows that a false boolean prints no default.
  EXPECT_NE(text.find("local console demo; requires an explicit isolated --home\n"),
            std::string::npos);
  EXPECT_EQ(text.find("(default \"\")"), std::string::npos);
}

}  // namespace
}  // namespace quorvex::entry
