/*
 * Checks that the unit written for automatic startup says to systemd what was meant, and that
 * installing, replacing and removing it calls systemctl in the right order. The first half is a
 * small unit reader: readUnit finds a setting's line, splits it into words while undoing escapes,
 * then undoes specifiers and, for arguments, variables, failing at the first thing it does not
 * expect. unitHomes feeds the same awkward home paths to that reader and, where installed, to
 * systemd-analyze. The UserUnit tests answer systemctl calls from a manager that records them,
 * then compare the verbs, the error text and the file left on disk.
 */
#include "host/autostart/user_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "host/autostart/autostart_test_fixtures.h"
#include "host/autostart/private_executable.h"
#include "host/common/process.h"

namespace quorvex::autostart::systemd {
namespace {

namespace fs = std::filesystem;
using files::testing::readText;
using files::testing::writeText;
using testing::args;

// The exit status systemctl is-active gives for a unit that is not running. Installation goes on
// after it, whereas status 1 is taken to mean that the user manager did not answer.
constexpr int inactive = 3;

// What systemd reads from a unit, written from systemd.syntax(7) ("Quoting") and the command lines
// of systemd.service(5), so that a unit is checked against the rules rather than against its own
// writer. Each step fails where systemd would refuse or change a word.

int hexDigit(char c) {
  // Gives 0 to 15, or -1 for any other character. The caller also compares the result with its
  // base, so '8' is a digit here and still refused in an octal escape.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shifts bind tighter than & and |, so each line takes six bits of c at a time, from the top down.
// U+00E9 takes the second branch: 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving A9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The escape at v[i] (a backslash), appended to w; i moves past it.
result<> readEscape(std::string_view v, std::size_t& i, std::string& w) {
  if (i + 1 >= v.size()) return fail("a backslash ends the line");
  char e = v[i + 1];
  // From here i is at the first character after the escape's letter, which is where number()
  // starts to read.
  i += 2;
  // Pairs of characters: the letter after the backslash, then what it stands for, so "s" gives a
  // space. The loop steps by two to compare only first halves; a backslash before a real space
  // therefore matches nothing and is refused below.
  static const std::string_view simple = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"''s ";
  for (std::size_t k = 0; k < simple.size(); k += 2) {
    if (simple[k] == e) {
      w += simple[k + 1];
      return {};
    }
  }
  // Reads exactly the given count of digits at i and moves i only when all of them are good. Eight
  // hexadecimal digits, the longest form asked for, just fill the 32 bits of n.
  auto number = [&](std::size_t digits, int base) -> result<char32_t> {
    if (i + digits > v.size()) return fail("a short escape");
    char32_t n = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      int d = hexDigit(v[i + k]);
      if (d < 0 || d >= base) return fail("a bad digit in an escape");
      n = n * base + d;
    }
    i += digits;
    return n;
  };
  if (e >= '0' && e <= '7') {
    // An octal escape has no letter: e is already its first digit, so i steps back to include it.
    // \101 is then read as 64 + 0 + 1 = 65, "A".
    --i;
    auto n = number(3, 8);
    // Three octal digits reach 0777, which is 511, but the escape stands for one byte.
    if (!n || *n > 0xFF) return fail("a bad octal escape");
    w += static_cast<char>(*n);
    return {};
  }
  if (e == 'x' || e == 'u' || e == 'U') {
    auto n = number(e == 'x' ? 2 : e == 'u' ? 4 : 8, 16);
    if (!n) return fail(n.error());
    if (e == 'x') {
      w += static_cast<char>(*n);
    } else {
      appendUtf8(w, *n);
    }
    return {};
  }
  return fail(std::string("an unknown escape \\") + e);
}

// The words of a setting's value: separated by unquoted whitespace, each optionally wrapped whole
// in double or single quotes, with C escapes read inside and outside quotes. In a command line an
// unquoted ";" would start a second command.
result<std::vector<std::string>> settingWords(std::string_view v, bool commandLine) {
  // Each pass of the outer loop reads one word, and i is carried through both loops and
  // readEscape. Blanks are skipped before the end is tested, so trailing blanks add no empty word,
  // and a blank value gives an empty list.
  std::vector<std::string> words;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t i = 0;;) {
    while (i < v.size() && blank(v[i])) ++i;
    if (i == v.size()) return words;
    // Steps past an opening quote and remembers which kind it was, so that the other kind is an
    // ordinary character inside. Zero marks an unquoted word.
    char quote = v[i] == '"' || v[i] == '\'' ? v[i++] : 0;
    std::string w;
    for (;;) {
      if (i == v.size()) {
        if (quote) return fail("an unclosed quote");
        break;
      }
      char c = v[i];
      if (quote && c == quote) {
        // The end of the value or a blank must follow a closing quote; i is left there for the
        // next pass.
        if (++i < v.size() && !blank(v[i])) return fail("a closing quote inside a word");
        break;
      }
      if (!quote && blank(c)) break;
      // systemd.syntax(7) allows an opening quote only at a word's start, yet systemd 252 joins
      // a"b" into ab: the writer never puts a quote inside a word, and the reader refuses one.
      if (!quote && (c == '"' || c == '\'')) return fail("a quote inside a word");
      // readEscape moves i past the whole escape, hence no ++i here. An escaped quote or blank
      // therefore never reaches the tests above that would end the word.
      if (c == '\\') {
        if (auto e = readEscape(v, i, w); !e) return fail(e.error());
        continue;
      }
      w += c;
      ++i;
    }
    // Quoting makes the difference: a bare ; is refused, while ";" in quotes is a plain argument.
    if (commandLine && !quote && w == ";") return fail("a second command");
    words.push_back(std::move(w));
  }
}

// A word after specifiers are expanded: only "%%", which stands for "%", is expected here.
result<std::string> afterSpecifiers(std::string_view w) {
  // "100%%" comes out as "100%". A single "%" at the end, or one before another character as in
  // "%h", is an error, which catches a writer that forgot to double it.
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '%') {
      if (i + 1 == w.size() || w[i + 1] != '%') return fail("a specifier in " + std::string(w));
      ++i;
    }
    out += w[i];
  }
  return out;
}

// An argument after variables are expanded: only "$$", which stands for "$", is expected here.
result<std::string> afterVariables(std::string_view w) {
  // Pairs are taken from left to right, so a home named "a$$b" has to be written "a$$$$b" to come
  // back whole.
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == '$') {
      if (i + 1 == w.size() || w[i + 1] != '$') return fail("a variable in " + std::string(w));
      ++i;
    }
    out += w[i];
  }
  return out;
}

// The single value of the one line that sets a key.
result<std::string> settingOf(const std::string& unit, const std::string& key) {
  // Empty optional means the key was not seen, which differs from a key set to nothing. A second
  // line is refused because systemd would combine the two in its own way, and the test could no
  // longer say which value counts.
  std::optional<std::string> value;
  std::size_t at = 0;
  while (at < unit.size()) {
    std::size_t end = unit.find('\n', at);
    if (end == std::string::npos) end = unit.size();
    std::string_view line(unit.data() + at, end - at);
    // The "=" belongs to the match, so that ExecStartPre= is not taken for ExecStart=.
    if (line.starts_with(key + "=")) {
      if (value) return fail("two " + key + " lines");
      value = std::string(line.substr(key.size() + 1));
    }
    // On a last line without a line break, end is the text's size, and this moves past it to
    // finish the loop.
    at = end + 1;
  }
  if (!value) return fail("no " + key + " line");
  return *value;
}

// Values as the started process would see them, with all quoting undone, so that they can be
// compared directly with the paths and arguments given to the writer.
struct unitReading {
  std::string program;            // the file that systemd starts
  std::vector<std::string> argv;  // its arguments, argv[0] first
  std::vector<std::string> environment;
};

// The order follows systemd's: words are split first and expanded afterwards, so a blank or quote
// that comes out of an escape cannot split a word again.
result<unitReading> readUnit(const std::string& unit) {
  auto exec = settingOf(unit, "ExecStart");
  if (!exec) return fail(exec.error());
  auto words = settingWords(*exec, true);
  if (!words) return fail(words.error());
  if (words->empty()) return fail("an empty command line");
  unitReading r;
  // "@" passes the next word as argv[0]; the path itself has its specifiers expanded, never its
  // variables.
  std::string first = (*words)[0];
  bool ownArgv0 = first.starts_with("@");
  if (ownArgv0) first.erase(0, 1);
  // These prefixes change how systemd runs the command, for example by ignoring its failure or
  // skipping variable expansion. The test comes after "@" is removed, so a combination such as
  // "@-" is refused too.
  if (first.empty() || std::string_view("-:+!").find(first[0]) != std::string_view::npos) {
    return fail("a prefix on the program's path");
  }
  auto program = afterSpecifiers(first);
  if (!program) return fail(program.error());
  // The bytes are read as unsigned char; as a signed char, each byte of a UTF-8 letter would be
  // negative and count as a control character.
  for (unsigned char c : *program) {
    if (c < 0x20 || c == 0x7F) return fail("a control character in the program's path");
  }
  // Quotes around the whole word are gone by now, so what is found here belongs to the path
  // itself. No way of escaping helps, which is why homes with these characters are to be refused
  // by the writer.
  if (program->find_first_of("\"'\\") != std::string::npos) {
    return fail("Executable name contains special characters: " + *program);
  }
  if (!program->starts_with("/")) return fail("a relative program path");
  r.program = *program;
  // Without "@", argv[0] is the path, and it has its variables expanded like any argument.
  if (!ownArgv0) {
    // A path with a lone "$" fails here, and doubling it would name another program, since
    // r.program keeps both. Such a home can be read back only from the "@" form, where the path
    // stays as it is and argv[0] is written separately with "$$".
    auto argv0 = afterVariables(r.program);
    if (!argv0) return fail(argv0.error());
    r.argv.push_back(*argv0);
  }
  // After "@", the second word is argv[0]; the loop below adds it first, so argv has the same
  // layout in both forms.
  if (ownArgv0 && words->size() < 2) return fail("no argv[0] after @");
  for (std::size_t i = 1; i < words->size(); ++i) {
    auto expanded = afterSpecifiers((*words)[i]);
    if (!expanded) return fail(expanded.error());
    auto argument = afterVariables(*expanded);
    if (!argument) return fail(argument.error());
    r.argv.push_back(*argument);
  }

  // Variables are not expanded in Environment=, so a "$" in the home stands single here and
  // doubled in the command line. A ";" has no special meaning here either.
  auto env = settingOf(unit, "Environment");
  if (!env) return fail(env.error());
  auto assignments = settingWords(*env, false);
  if (!assignments) return fail(assignments.error());
  for (const std::string& a : *assignments) {
    auto expanded = afterSpecifiers(a);
    if (!expanded) return fail(expanded.error());
    r.environment.push_back(*expanded);
  }
  return r;
}

// The reader is held to the examples of the manual pages and to what systemd 252 showed of
// such words, so that the tests below rest on systemd's reading rather than on this one alone.
TEST(UserUnitFile, TheReaderReadsSettingsAsSystemdDoes) {
  // In the fifth row, the quoted word becomes "A", the two bytes of U+00E9, "A", a space and the
  // bell character. The word after it has no quotes, yet its \t does not split it, because only a
  // literal blank separates words.
  struct {
    const char* value;
    bool commandLine;
    std::optional<std::vector<std::string>> words;  // none: refused
  } cases[] = {
      {R"("ONE=one" 'TWO=two two')", false, {{"ONE=one", "TWO=two two"}}},
      {R"(echo one ; echo "two two")", true, std::nullopt},
      {R"(echo one ";" echo)", true, {{"echo", "one", ";", "echo"}}},
      {R"("a\\b\"c'd;e" '"q"')", true, {{"a\\b\"c'd;e", "\"q\""}}},
      {R"("\x41\u00e9\101\s\a" a\tb)", true, {{"A\xC3\xA9\x41 \a", "a\tb"}}},
      {R"("\xff")", true, {{"\xFF"}}},
      {R"("\q")", true, std::nullopt},  // systemd keeps \q, with a warning
      {R"("open)", true, std::nullopt},
      {R"("a"b)", true, std::nullopt},  // systemd reads ab, as for the next
      {R"(a"b")", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto words = settingWords(c.value, c.commandLine);
    // Checks first that both sides agree on refusal; the words are compared only if both exist,
    // since reading a missing value would be undefined.
    EXPECT_EQ(words.has_value(), c.words.has_value());
    if (words && c.words) {
      EXPECT_EQ(*words, *c.words);
    }
  }
}

// Homes under base, each with the refusal it meets: none, or the path named ("home" or the
// program under it) and why.
struct unitHome {
  const char* name;
  std::string home;
  const char* refusedPath = nullptr;
  const char* reason = nullptr;
};

// The ends of the expected error texts, which are compared whole: changing the writer's wording
// means changing these as well.
constexpr const char* controlRefusal = "it holds a control character";
constexpr const char* utf8Refusal = "it is not UTF-8 text that systemd accepts";
constexpr const char* quoteRefusal =
    "systemd refuses quotes and backslashes in the path of the program it starts";

// The base is any absolute folder: "/home" when only text is compared, a real temporary folder
// when programs must exist. The row with a line break would add a second command to the unit if it
// were written raw. Among the UTF-8 rows, F4 8F BF BD is U+10FFFD and must pass, while F4 90 80 80
// is U+110000 and must not.
std::vector<unitHome> unitHomes(const std::string& base) {
  std::string b = base + "/";
  return {
      {"plain", b + "ada"},
      {"space", b + "a b"},
      {"trailing space", b + "a "},
      {"dollar", b + "a$b"},
      {"dollar ending a word", b + "a$"},
      {"braced variable", b + "${HOME}"},
      {"doubled dollar", b + "a$$b"},
      {"per cent", b + "100%"},
      {"specifier", b + "%h"},
      {"semicolon", b + "a;b"},
      {"lone semicolon", b + ";"},
      {"hash and equals", b + "#a=b"},
      {"program prefixes", b + "@-:+!"},
      {"UTF-8", b + "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5"},
      {"highest code point", b + "\xF4\x8F\xBF\xBD"},
      {"double quote", b + "a\"b", "program", quoteRefusal},
      {"single quote", b + "a'b", "program", quoteRefusal},
      {"backslash", b + "a\\b", "program", quoteRefusal},
      {"escape look-alike", b + "a\\x41", "program", quoteRefusal},
      {"relative", "relative/ada", "program", "the program's path must be absolute"},
      {"line break", b + "a\nExecStartPre=/bin/evil", "home", controlRefusal},
      {"tab", b + "a\tb", "home", controlRefusal},
      {"delete", b + "a\x7F", "home", controlRefusal},
      {"not UTF-8", b + "a\xFF", "home", utf8Refusal},
      {"cut short", b + "a\xC3", "home", utf8Refusal},
      {"overlong", b + "\xC0\xAF", "home", utf8Refusal},
      {"surrogate", b + "\xED\xA0\x80", "home", utf8Refusal},
      {"noncharacter U+FFFE", b + "\xEF\xBF\xBE", "home", utf8Refusal},
      {"noncharacter U+FDD0", b + "\xEF\xB7\x90", "home", utf8Refusal},
      {"beyond U+10FFFF", b + "\xF4\x90\x80\x80", "home", utf8Refusal},
  };
}

TEST(UserUnitFile, EveryHomeIsReadBackAsItIsOrRefused) {
  for (const unitHome& c : unitHomes("/home")) {
    SCOPED_TRACE(c.name);
    std::string program = privateExecutablePath(c.home);
    auto unit = automaticStartupUnit(c.home, program);
    if (c.refusedPath) {
      // Bad characters are reported against the home, quotes and relative paths against the
      // program under it, so the message must name the right one of the two.
      std::string named = std::string_view(c.refusedPath) == "home" ? c.home : program;
      if (unit) {
        ADD_FAILURE() << "written, not refused:\n" << *unit;
      } else {
        EXPECT_EQ(unit.error().text(),
                  "a systemd unit cannot carry the path " + named + ": " + c.reason);
      }
      continue;
    }
    if (!unit) {
      ADD_FAILURE() << unit.error().text();
      continue;
    }
    auto read = readUnit(*unit);
    if (!read) {
      ADD_FAILURE() << read.error().text() << "\n" << *unit;
      continue;
    }
    // Compared with the same functions that give the program its path and arguments, so a change
    // there needs no change here. The list for the environment also proves that PATH is the only
    // variable set.
    EXPECT_EQ(read->program, program) << *unit;
    EXPECT_EQ(read->argv, backgroundArguments(program, c.home)) << *unit;
    EXPECT_EQ(read->environment, std::vector<std::string>{"PATH=" + backgroundSearchPath(c.home)})
        << *unit;
  }
}

// systemd's own reading, where systemd-analyze is installed: each unit that is written loads
// without a complaint, and its program is found where the unit says.
TEST(UserUnitFile, SystemdAnalyzeFindsNothingWrongInAnyUnitWritten) {
  // The tool is optional, so the test is skipped without it; the reader above still covers every
  // home.
  auto analyze = process::lookPath("systemd-analyze");
  if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed";
  files::testing::tempHome base;
  std::string file = base.at(std::string("units/") + unitName);
  for (const unitHome& c : unitHomes(base.path())) {
    if (c.refusedPath) continue;
    SCOPED_TRACE(c.name);
    std::string program = privateExecutablePath(c.home);
    // The unit's program has to exist and be executable, or verify would complain about it. An
    // empty script is enough, as verify does not start it.
    writeText(program, "#!/bin/sh\n", 0755);
    auto unit = automaticStartupUnit(c.home, program);
    if (!unit) {
      ADD_FAILURE() << unit.error().text();
      continue;
    }
    writeText(file, *unit);
    auto verified = process::run({*analyze, "verify", "--man=no", file});
    // A tool that cannot be run at all would fail for every home, so this ends the test instead of
    // going on.
    ASSERT_TRUE(verified) << verified.error().text();
    std::string said = verified->out + verified->err;
    EXPECT_EQ(verified->exitStatus, 0) << said << "\n" << *unit;
    // A zero status is not enough: systemd may only warn about a line that it ignores. Its
    // warnings name the unit, while remarks about other units on the machine are let through.
    EXPECT_EQ(said.find(unitName), std::string::npos) << said << "\n" << *unit;
  }
}

class UserUnit : public testing::automaticTest {
 protected:
  // The command's name ends up in error texts, hence "systemctl --user is-active exited" in one
  // test below and plain "systemctl" where a runner is made by hand.
  automaticSystem systemd() { return system(job(), "systemctl --user"); }
  std::string unit() const { return unitPath(home.path()); }
  // value() throws for a home that the unit cannot carry, so this serves only the fixture's plain
  // home.
  std::string newUnit() const {
    return automaticStartupUnit(home.path(), privateExecutablePath(home.path())).value();
  }
  // Puts the previous unit on disk to match what the activation says of it. Nothing is deleted
  // when there is none, so a caller in a loop has to remove the last case's file first.
  activation change(std::optional<std::string> previous, bool loaded) {
    if (previous) writeText(unit(), *previous);
    return {.path = unit(), .bytes = "new", .previous = previous, .loaded = loaded};
  }
};

// The table's rule: stop is called only when a running unit's text changes, and the page is opened
// only when the unit was running and is unchanged.
TEST_F(UserUnit, InstallFollowsTheUnitsState) {
  struct {
    const char* name;
    std::optional<std::string> previous;  // "current" stands for this build's unit
    bool active;
    std::vector<std::string> verbs;
    bool pageOpened;
  } cases[] = {
      {"nothing installed",
       std::nullopt,
       false,
       {"is-active", "daemon-reload", "enable", "start"},
       false},
      {"running and unchanged",
       "current",
       true,
       {"is-active", "daemon-reload", "enable", "start"},
       true},
      {"running and changed",
       "older",
       true,
       {"is-active", "daemon-reload", "enable", "stop", "start"},
       false},
      {"present but not running",
       "current",
       false,
       {"is-active", "daemon-reload", "enable", "start"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home and one manager, so the file, the recorded calls and the opened
    // pages are cleared before each.
    fs::remove(unit());
    if (c.previous) writeText(unit(), *c.previous == "current" ? newUnit() : *c.previous);
    manager = {};
    opened.clear();
    if (!c.active) manager.standing["is-active"] = inactive;

    ASSERT_TRUE(installAutomaticStartup(home.path(), out, systemd()));
    EXPECT_EQ(manager.verbs(), c.verbs);
    EXPECT_EQ(manager.calls.front(), (args{"is-active", "--quiet", unitName}));
    // Index 2 holds in every row, because each begins with is-active, daemon-reload and enable.
    EXPECT_EQ(manager.calls[2], (args{"enable", unitName}));
    EXPECT_EQ(manager.calls.back(), (args{"start", unitName}));
    EXPECT_EQ(readText(unit()), newUnit());
    EXPECT_EQ(files::testing::modeOf(unit()), 0600u);
    EXPECT_EQ(opened, c.pageOpened ? std::vector<std::string>{"http://127.0.0.1:8791/"}
                                   : std::vector<std::string>{});
  }
}

TEST_F(UserUnit, AMissingUserManagerIsToldBeforeAnythingIsWritten) {
  // Status 1 rather than 3: it must stop the installation at the first call, with no file written
  // and nothing printed.
  manager.queued["is-active"] = {1};
  auto r = installAutomaticStartup(home.path(), out, systemd());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Automatic startup needs the systemd user manager, which did not answer: "
            "systemctl --user is-active exited with status 1");
  EXPECT_EQ(manager.verbs(), std::vector<std::string>{"is-active"});
  EXPECT_FALSE(fs::exists(unit()));
  EXPECT_EQ(out.str(), "");
}

TEST_F(UserUnit, AHomeTheUnitCannotCarryIsRefusedBeforeAnythingIsWritten) {
  std::string quoted = at("a\"b");
  fs::create_directories(quoted);
  ownHome = quoted;
  auto r = installAutomaticStartup(quoted, out, systemd());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a systemd unit cannot carry the path " +
                                  privateExecutablePath(quoted) + ": " + quoteRefusal);
  // The refusal has to come before the program's own folder is made, not just before the unit is
  // written, or a failed installation would leave files behind.
  EXPECT_FALSE(fs::exists(quoted + "/.quorvex"));
  EXPECT_FALSE(fs::exists(unitPath(quoted)));
  EXPECT_TRUE(manager.calls.empty());
  EXPECT_EQ(out.str(), "");
}

// After a failure the previous text returns, or the file goes if there was none, and a second
// daemon-reload makes the manager forget the new unit. A previous unit is started again only if
// start was the step that failed. An unchanged unit has nothing to roll back, so its row ends at
// start.
TEST_F(UserUnit, FailedStepsRollTheUnitBack) {
  struct {
    const char* name;
    std::optional<std::string> previous;
    bool loaded;
    // Exit statuses for successive calls of a verb; calls beyond them succeed. With start at {1,
    // 2}, the new unit fails with 1 and the restored one with 2, and the error reports both.
    std::map<std::string, std::vector<int>> queued;
    std::vector<std::string> verbs;
    std::string text;
    std::optional<std::string> left;
  } cases[] = {
      {"daemon-reload",
       "old",
       false,
       {{"daemon-reload", {1}}},
       {"daemon-reload", "daemon-reload"},
       "systemctl daemon-reload exited with status 1",
       "old"},
      {"enable, first installation",
       std::nullopt,
       false,
       {{"enable", {1}}},
       {"daemon-reload", "enable", "daemon-reload"},
       "systemctl enable exited with status 1",
       std::nullopt},
      {"stop",
       "old",
       true,
       {{"stop", {1}}},
       {"daemon-reload", "enable", "stop", "daemon-reload"},
       "could not stop the previous background program: systemctl stop exited with status 1",
       "old"},
      {"start of a first installation",
       std::nullopt,
       false,
       {{"start", {1}}},
       {"daemon-reload", "enable", "start", "daemon-reload"},
       "systemctl start exited with status 1",
       std::nullopt},
      {"start, the previous one restored",
       "old",
       true,
       {{"start", {1}}},
       {"daemon-reload", "enable", "stop", "start", "daemon-reload", "start"},
       "systemctl start exited with status 1",
       "old"},
      {"start, the previous one not restored",
       "old",
       false,
       {{"start", {1, 2}}},
       {"daemon-reload", "enable", "start", "daemon-reload", "start"},
       "new startup failed: systemctl start exited with status 1; previous startup could not be "
       "restored: systemctl start exited with status 2",
       "old"},
      {"start of an unchanged unit",
       "new",
       true,
       {{"start", {1}}},
       {"daemon-reload", "enable", "start"},
       "systemctl start exited with status 1",
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(unit());
    manager = {};
    manager.queued = c.queued;
    // Called directly, without the installation around it, so no is-active is recorded and loaded
    // comes from the table.
    auto r = activateUserUnit(change(c.previous, c.loaded), manager.runner("systemctl"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(manager.verbs(), c.verbs);
    if (c.left) {
      EXPECT_EQ(readText(unit()), *c.left);
    } else {
      EXPECT_FALSE(fs::exists(unit()));
    }
  }
}

// The file is deleted only after disable succeeds. If it is refused, the unit stays on disk and
// still counts as installed, so that removal can be tried again.
TEST_F(UserUnit, RemovalDisablesAnInstalledUnitThenDeletesIt) {
  struct {
    const char* name;
    bool installed;
    int disable;
    bool ok;
    std::vector<args> calls;
    bool left;
  } cases[] = {
      {"installed", true, 0, true, {{"disable", unitName}}, false},
      // systemctl refuses to disable a unit it has no file for.
      {"never installed", false, 0, true, {}, false},
      {"disable refused", true, 1, false, {{"disable", unitName}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(unit());
    if (c.installed) writeText(unit(), newUnit());
    manager = {};
    // Set for the row without a unit as well; there the empty list of calls shows that systemctl
    // was not asked at all.
    manager.standing["disable"] = c.disable;
    EXPECT_EQ(removeAutomaticStartup(home.path(), systemd()).has_value(), c.ok);
    EXPECT_EQ(manager.calls, c.calls);
    EXPECT_EQ(fs::exists(unit()), c.left);
    EXPECT_EQ(automaticStartupInstalled(home.path(), job()), c.left);
  }
}

TEST_F(UserUnit, AUnitFolderBehindALinkCountsForNothing) {
  std::string elsewhere = at("elsewhere");
  // A real file with the unit's name lies behind the link, so a check that followed links would
  // report it as installed.
  writeText(elsewhere + "/" + unitName, "x");
  fs::create_directories(at(".config/systemd"));
  fs::create_directory_symlink(elsewhere, at(".config/systemd/user"));

  EXPECT_FALSE(automaticStartupInstalled(home.path(), job()));
  auto removed = removeAutomaticStartup(home.path(), systemd());
  ASSERT_FALSE(removed);
  // Removal gives an error here instead of the quiet success of a unit never installed, and it
  // does so before any systemctl call.
  EXPECT_EQ(removed.error().text(), "refusing symlink: " + at(".config/systemd/user"));
  EXPECT_TRUE(manager.calls.empty());
}

}  // namespace
}  // namespace quorvex::autostart::systemd
