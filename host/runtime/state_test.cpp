// The runtime console's identity files, its state's JSON form and the user's texts of errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "host/common/test_file_system.h"
#include "host/runtime/identity.h"
#include "host/runtime/runtime_test_fixtures.h"
#include "host/server/failure.h"

namespace quorvex::runtime {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Capitals fail as well as wrong lengths: 64 characters, each one of 0-9 or a-f.
bool lowerHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The home starts without the directory, so the first pair of calls has to create it with both
// files. Modes 0700 and 0600 leave group and others no access. The second pair must give the same
// values, which shows that they were read back and not made anew.
TEST(runtimeIdentity, FirstStartMakesBothFilesPrivateAndTheSecondReusesThem) {
  tempHome home;
  auto id = hostIdentity(home.path());
  auto token = localConnectionToken(home.path());
  ASSERT_TRUE(id) << id.error().text();
  ASSERT_TRUE(token) << token.error().text();

  const std::string dir = home.at(".quorvex");
  EXPECT_EQ(modeOf(dir), 0700u);
  const std::string idFile = readText(dir + "/computer-id");
  EXPECT_TRUE(lowerHex64(idFile)) << idFile;
  EXPECT_TRUE(lowerHex64(readText(dir + "/local-connection-token")));
  EXPECT_EQ(modeOf(dir + "/computer-id"), 0600u);
  EXPECT_EQ(modeOf(dir + "/local-connection-token"), 0600u);
  EXPECT_EQ(*token, readText(dir + "/local-connection-token"));
  // The two files hold separate values, so knowing the computer's identifier does not give the
  // connection token.
  EXPECT_NE(idFile, *token);
  EXPECT_TRUE(lowerHex64(*id)) << *id;
  EXPECT_NE(*id, idFile);  // the identity is the file's digest, not the file

  auto again = hostIdentity(home.path());
  auto tokenAgain = localConnectionToken(home.path());
  ASSERT_TRUE(again);
  ASSERT_TRUE(tokenAgain);
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(*tokenAgain, *token);
  // Equal identities already imply an unchanged file; this checks the bytes on disk directly.
  EXPECT_EQ(readText(dir + "/computer-id"), idFile);
}

// The content is itself valid hexadecimal, so an implementation that decoded it to 32 bytes before
// hashing would give another digest and fail here.
TEST(runtimeIdentity, IsTheLowerCaseSHA256OfTheFile) {
  tempHome home;
  // sha256sum of the 64 characters, computed outside the program.
  writeText(home.at(".quorvex/computer-id"),
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 0600);
  auto id = hostIdentity(home.path());
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "a8ae6e6ee929abea3afcfc5258c8ccd6f85273e0d4626d26c7279f3250f77c8e");
}

// Length is the one rule for the content. The same bytes go into both files, because the two
// readers must agree on what they accept while each reports its own error text.
TEST(runtimeIdentity, FilesOfAnyOtherLengthAreRefusedAndAnySixtyFourBytesAccepted) {
  const std::string anyBytes = "ZYXWVUTSRQPONMLKJIHGFEDCBA!@#$%^&*()_+-=zyxwvutsrqponmlkjihgfedc";
  // Guards the table: the 63 and 65 byte cases are derived from this string by dropping its first
  // character or adding one, so a wrong length here would shift them all.
  ASSERT_EQ(anyBytes.size(), 64u);
  struct {
    const char* name;
    std::string content;
    bool valid;
  } cases[] = {
      {"64 arbitrary bytes", anyBytes, true},
      {"63 bytes", anyBytes.substr(1), false},
      {"65 bytes", anyBytes + "x", false},
      {"a line break added", std::string(64, 'a') + "\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so that no file of the case before is found.
    tempHome home;
    writeText(home.at(".quorvex/computer-id"), c.content, 0600);
    writeText(home.at(".quorvex/local-connection-token"), c.content, 0600);
    auto id = hostIdentity(home.path());
    auto token = localConnectionToken(home.path());
    if (c.valid) {
      ASSERT_TRUE(id) << id.error().text();
      ASSERT_TRUE(token) << token.error().text();
      // The token is handed out exactly as stored, while the identity is a digest and therefore
      // lower-case hexadecimal even when the file holds punctuation and capitals.
      EXPECT_EQ(*token, c.content);
      EXPECT_TRUE(lowerHex64(*id));
    } else {
      ASSERT_FALSE(id);
      ASSERT_FALSE(token);
      EXPECT_EQ(id.error().text(), "invalid computer identity");
      EXPECT_EQ(token.error().text(), "Invalid local connection token.");
    }
    // Never replaced, whatever it held.
    EXPECT_EQ(readText(home.at(".quorvex/computer-id")), c.content);
  }
}

// The link is placed once at the directory and once at the file inside a real directory, so a
// check of the last path component alone would miss the first case.
TEST(runtimeIdentity, ASymbolicLinkOnThePathIsRefused) {
  struct {
    const char* name;
    std::string link;  // relative to the home
  } cases[] = {{"the directory", ".quorvex"}, {"the file", ".quorvex/computer-id"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tempHome home;
    const std::string real = home.at("elsewhere");
    fs::create_directories(real);
    // The target holds 64 valid bytes, so following the link would succeed; the refusal can come
    // only from the link itself.
    writeText(real + "/computer-id", std::string(64, 'a'), 0600);
    fs::create_directories(home.at(".quorvex"));
    // The directory just made has to go in the first case, since create_symlink fails on a name
    // that exists. In the second case it stays as the parent of the link.
    if (std::string(c.link) == ".quorvex") fs::remove(home.at(".quorvex"));
    const std::string target = std::string(c.link) == ".quorvex" ? real : real + "/computer-id";
    fs::create_symlink(target, home.at(c.link));
    auto id = hostIdentity(home.path());
    ASSERT_FALSE(id);
    // The error names the link and not its target, and for the first case it names the directory
    // rather than the file below it.
    EXPECT_EQ(id.error().text(), "refusing symlink: " + home.at(c.link));
  }
}

TEST(runtimeIdentity, AHomeThatCannotBeWrittenFails) {
  tempHome home;
  // The injected failure is EACCES from operation 0 on, in place of real permissions, which would
  // not stop a test that runs as root.
  files::testing::faultyFileSystem faults;
  faults.inject(files::testing::faultyFileSystem::fault::crash, 0, EACCES);
  // Declared outside the block so that the results outlive the faulty file system and are checked
  // after the real one is back.
  result<std::string> id;
  result<std::string> token;
  {
    files::scopedFileSystem seam(faults);
    id = hostIdentity(home.path());
    token = localConnectionToken(home.path());
  }
  EXPECT_FALSE(id);
  EXPECT_FALSE(token);
  EXPECT_FALSE(fs::exists(home.at(".quorvex/computer-id")));
  EXPECT_FALSE(fs::exists(home.at(".quorvex/local-connection-token")));
}

// Every function of this runtimeOps but verify is empty, so a console has to be constructed
// without a device or any platform support behind it.
TEST(runtimeIdentity, ANewConsoleReadsBothFiles) {
  tempHome home;
  auto c = newRuntimeConsole(home.path(), "", runtimeOps{});
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(runtimeConsoleTestAccess::proxyToken(**c),
            readText(home.at(".quorvex/local-connection-token")));
  auto id = hostIdentity(home.path());
  ASSERT_TRUE(id);
  EXPECT_EQ(runtimeConsoleTestAccess::hostID(**c), *id);
  EXPECT_TRUE(lowerHex64((*c)->csrf()));
  // The page's token and the tools' token must differ, or a holder of one could use it as the
  // other.
  EXPECT_NE((*c)->csrf(), runtimeConsoleTestAccess::proxyToken(**c));

  // Five bytes in place of 64: the error of the token's reader comes out of newRuntimeConsole
  // unchanged, and no console is made.
  writeText(home.at(".quorvex/local-connection-token"), "short", 0600);
  auto refused = newRuntimeConsole(home.path(), "", runtimeOps{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Invalid local connection token.");
}

// HOME set for the life of the object, as it was afterwards.
class homeVariable {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer that
  // getenv returned.
  explicit homeVariable(const std::string& home) {
    if (const char* h = std::getenv("HOME")) saved_ = h;
    ::setenv("HOME", home.c_str(), 1);
  }
  // An unset HOME is removed again and not left as an empty string, which programs can tell apart.
  ~homeVariable() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  // A copy would restore HOME a second time, possibly over a value set in between.
  homeVariable(const homeVariable&) = delete;
  homeVariable& operator=(const homeVariable&) = delete;

 private:
  // Empty when HOME was not set at all.
  std::optional<std::string> saved_;
};

// The second home lies inside the user's own and still counts as isolated: being below HOME is not
// enough, it has to be HOME.
TEST(runtimeConsoleStart, IsIsolatedUnlessTheHomeIsTheUsersOwn) {
  tempHome user;
  fs::create_directories(user.at("elsewhere"));
  // Declared after user, so HOME is put back before the temporary home is destroyed.
  homeVariable scoped(user.path());
  struct {
    const char* name;
    std::string home;
    bool isolated;
  } cases[] = {{"the user's home", user.path(), false}, {"another", user.at("elsewhere"), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = newRuntimeConsole(c.home, "", runtimeOps{});
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ((*made)->snapshot().isolated, c.isolated);
  }
}

// The keys come in the order in which the object holds them, which is what the tests below
// compare. The value must be an object, as the result of asObject is dereferenced unchecked.
std::vector<std::string> keysOf(const json::value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, _] : *v.asObject()) keys.push_back(k);
  return keys;
}

// Each optional member gets a value here, so none is left out and all 26 keys appear. Comparing
// vectors makes a moved member fail as surely as a missing one.
TEST(runtimeStateJSON, EveryMemberInItsOrder) {
  runtimeState s;
  server::connectionIssue issue = server::diagnose(error("device disconnected"), "usb", false);
  s.issue = std::make_shared<const server::connectionIssue>(issue);
  // Both members share one record, which is allowed because issue records are constant once made.
  s.last_issue = s.issue;
  s.host_version = "1.2.3";
  s.device_id = "dev";
  configuration a;
  a.ID = "a";
  a.Name = "A";
  s.profiles = {a};
  s.selected_id = "a";
  s.message = "m";
  s.error = "e";
  s.restore_error = "r";
  s.authorization_url = "https://example.com/a";
  s.applied_tools = {"codex"};
  s.selected_tools = {"codex", "claude-code"};
  s.tools_error = "t";
  json::value v = toJSON(s);
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{"issue",
                                                 "last_issue",
                                                 "host_version",
                                                 "runtime",
                                                 "demo",
                                                 "isolated",
                                                 "connected",
                                                 "storage_locked",
                                                 "device_id",
                                                 "profiles",
                                                 "selected_id",
                                                 "phase",
                                                 "active",
                                                 "message",
                                                 "error",
                                                 "restore_error",
                                                 "authorization_url",
                                                 "backup_saved",
                                                 "installed",
                                                 "applied_tools",
                                                 "selected_tools",
                                                 "tools_error",
                                                 "can_remove",
                                                 "usb_drop",
                                                 "auto_start",
                                                 "automatic"}));
  // Neither phase nor runtime was set above, so these two show the defaults of the struct.
  EXPECT_EQ(v.text("phase"), "locked");
  EXPECT_TRUE(v.flag("runtime"));
  EXPECT_EQ(v.find("issue")->text("stage"), "usb");
  ASSERT_TRUE(v.find("profiles")->isArray());
  EXPECT_EQ(v.find("profiles")->asArray()->at(0).text("id"), "a");
  // The list keeps the order it was given, with codex first, and is not sorted.
  EXPECT_EQ(*v.find("selected_tools"), json::value(json::array{"codex", "claude-code"}));
}

// Seven of the 26 members go: both issues, the three error texts, authorization_url and
// applied_tools. Other empty strings, such as device_id and message, stay, and so does
// selected_tools although applied_tools does not.
TEST(runtimeStateJSON, EmptyOptionalMembersAreLeftOutAndListsStayArrays) {
  json::value v = toJSON(runtimeState{});
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{
                           "host_version", "runtime", "demo", "isolated", "connected",
                           "storage_locked", "device_id", "profiles", "selected_id", "phase",
                           "active", "message", "backup_saved", "installed", "selected_tools",
                           "can_remove", "usb_drop", "auto_start", "automatic"}));
  EXPECT_EQ(*v.find("profiles"), json::value(json::array{}));
  EXPECT_EQ(*v.find("selected_tools"), json::value(json::array{}));
  // No default value contains these letters, so a match could only be a member written as null.
  EXPECT_EQ(json::write(v).find("null"), std::string::npos);
}

// Rows are tried in order, and a word matches anywhere in the text with its case respected. For
// example, "signature expired" holds words of the third and fourth rows and gets the third row's
// text, while "Expired" with a capital matches none and is returned as it came.
TEST(runtimeErrorText, TheFirstMatchingRowGivesTheText) {
  const std::string timedOut =
      "Device confirmation timed out. Scan again, then press BOOT when CONFIRM appears.";
  const std::string enrol =
      "This Tolva needs supplier registration. Its public identity is available in Help.";
  const std::string ended = "Authorization ended. Scan again with the Tolva connected.";
  const std::string signature =
      "Configuration signature rejected. Use a file from a registered supplier.";
  struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {text::confirmationExpired, timedOut},
      {"pairing server HTTP 403: device_not_enrolled", enrol},
      {"pairing server HTTP 401: authorization_expired", ended},
      {"pairing server HTTP 409: session_inactive", ended},
      {"pairing server HTTP 409: authorization_required", ended},
      {"bad signature", signature},
      // The first row wins over a later one.
      {"signature expired", ended},
      {"device_not_enrolled: signature", enrol},
      // Anything else passes unchanged.
      {"Configuration not found.", "Configuration not found."},
      {"", ""},
      {"Expired", "Expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(runtimeError(error(c.text)), c.shown);
  }
  // The server's classified failures are matched by their text.
  EXPECT_EQ(runtimeError(server::failureError({.Code = "session_inactive", .Status = 409})), ended);
}

}  // namespace
}  // namespace quorvex::runtime
