// A development route taken through preview, APPLY and restore by the built quorvex.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/e2e/home_fixture.h"

namespace quorvex::e2e {
namespace {

namespace fs = std::filesystem;

// The words after the closing brace are part of the test: a successful preview of this profile
// shows that reading stops at the end of the first JSON value.
const std::string claudeProfile = R"({
  "id": "daily-dev", "name": "Daily Dev", "target_cli": "claude-code",
  "protocol": "anthropic-messages", "base_url": "https://api.example.com/anthropic",
  "model": "claude-test-1", "auth_method": "api-key", "key": "sk-test-secret-123"
} trailing text is not read)";

// Holds what a rewrite could lose: a token to be replaced, an unrelated variable, hooks, and
// 30.50, which would come back as 30.5 after a trip through a double. The json delimiter is needed
// because the Bash permission contains a parenthesis followed by a quote, which would end a plain
// raw string.
const std::string claudeSettings = R"json({
  "permissions": {"allow": ["Bash(git status)"], "deny": []},
  "env": {"ANTHROPIC_AUTH_TOKEN": "old-token", "KEEP_ME": "1"},
  "hooks": {"Stop": [{"hooks": [{"type": "command", "command": "echo done"}]}]},
  "cleanupPeriodDays": 30.50
}
)json";

// Parent directories are made first because ofstream does not create them. Binary mode keeps the
// bytes exactly as given, since tests compare the file with the same string later.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each test starts with the Claude profile on disk and no settings file. A test that needs earlier
// settings writes settingsFile itself, and one that needs another route overwrites profile.
class RouteCli : public homeTest {
 protected:
  void SetUp() override {
    // Must come first: both paths below are built from home, which the base SetUp fills in.
    homeTest::SetUp();
    profile = home / "profile.json";
    writeFile(profile, claudeProfile);
    settingsFile = home / ".claude" / "settings.json";
  }
  // Tests compare the output with this text as a whole, so a changed word in the preview has to be
  // changed here too. The File line matches because home was made canonical before settingsFile
  // was derived from it.
  std::string preview() const {
    return "\nRoute: Daily Dev \u00b7 claude-code\n"
           "Endpoint: https://api.example.com/anthropic\n"
           "Model: claude-test-1\n"
           "Key: ********\n"
           "File: " +
           settingsFile.string() +
           "\n"
           "Other settings are preserved. TOML formatting and comments are regenerated; the "
           "original is backed up.\n";
  }

  fs::path profile, settingsFile;
};

TEST_F(RouteCli, DryRunPreviewsWithoutWriting) {
  writeFile(settingsFile, claudeSettings);
  auto r = quorvex({"--profile", profile.string(), "--dry-run", "--list=false"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, banner + preview());
  EXPECT_EQ(r.out.find("sk-test-secret-123"), std::string::npos);
  EXPECT_EQ(readFile(settingsFile), claudeSettings);
  // A dry run saves nothing, so not even the directory that holds the backups may appear.
  EXPECT_FALSE(fs::exists(home / ".quorvex"));
}

TEST_F(RouteCli, OnlyTheExactWordApplies) {
  writeFile(settingsFile, claudeSettings);
  // Wrong case, a space on either side, an empty line, end of input without a line and a doubled
  // carriage return all cancel. A single carriage return before the newline is accepted, as the
  // next test shows.
  for (const char* answer : {"apply\n", " APPLY\n", "APPLY \n", "\n", "", "APPLY\r\r\n"}) {
    SCOPED_TRACE(answer);
    auto r = quorvex({"--profile", profile.string()}, answer);
    // Canceling is a normal end, so the status is 0 and not an error.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, banner + preview() +
                         "Type APPLY to save, or anything else to cancel: " + "Canceled.\n");
    EXPECT_EQ(readFile(settingsFile), claudeSettings);
  }
}

TEST_F(RouteCli, ApplyThenRestoreRoundTripsTheFile) {
  writeFile(settingsFile, claudeSettings);
  auto applied = quorvex({"--profile", profile.string()}, "APPLY\r\n");
  ASSERT_EQ(applied.status, 0) << applied.err;

  const std::string savedPrefix = "Configuration saved. Backup: ";
  auto at = applied.out.find(savedPrefix);
  ASSERT_NE(at, std::string::npos) << applied.out;
  // If the output goes on with /b/1, a newline, the restore command for /b/1 and a newline, then
  // backup becomes /b/1. Comparing the whole rest proves that the command names that same
  // directory and that nothing follows it.
  std::string rest = applied.out.substr(at + savedPrefix.size());
  std::string backup = rest.substr(0, rest.find('\n'));
  EXPECT_EQ(rest, backup + "\nRestore: quorvex --restore " + backup + "\n");
  EXPECT_EQ(fs::path(backup).parent_path(), home / ".quorvex" / "backup");

  std::string written = readFile(settingsFile);
  EXPECT_NE(written.find(R"("ANTHROPIC_API_KEY": "sk-test-secret-123")"), std::string::npos);
  // An api-key profile sets ANTHROPIC_API_KEY and must drop the old token variable, while the
  // other entries of env stay.
  EXPECT_EQ(written.find("ANTHROPIC_AUTH_TOKEN"), std::string::npos);
  EXPECT_NE(written.find(R"("KEEP_ME": "1")"), std::string::npos);
  EXPECT_NE(written.find("30.50"), std::string::npos) << "numbers keep their text";
  EXPECT_NE(written.find("echo done"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(settingsFile.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode. What is left must be 0600, owner only,
  // because the file now holds the key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(backup.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(readFile(fs::path(backup) / "original"), claudeSettings);

  auto restored = quorvex({"--restore", backup});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, banner);
  EXPECT_EQ(readFile(settingsFile), claudeSettings);

  // A backup serves for one restore. The second attempt must fail and leave the file as the first
  // one put it.
  auto again = quorvex({"--restore", backup});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.rfind("QUORVEX: ", 0), 0u);
  EXPECT_EQ(readFile(settingsFile), claudeSettings);
}

TEST_F(RouteCli, ApplyCreatesAMissingFileAndRestoreRemovesIt) {
  auto applied = quorvex({"--profile", profile.string()}, "APPLY\n");
  ASSERT_EQ(applied.status, 0) << applied.err;
  ASSERT_TRUE(fs::exists(settingsFile));
  std::string out = applied.out;
  // The text --restore with its trailing space is 10 characters long, so this starts at the path.
  // The path runs to the end of the output, and pop_back takes off the final newline.
  std::string backup = out.substr(out.rfind("--restore ") + 10);
  backup.pop_back();
  auto restored = quorvex({"--restore", backup});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_FALSE(fs::exists(settingsFile));
}

TEST_F(RouteCli, RefusesBadProfiles) {
  struct badProfile {
    const char* name;
    std::string text;
    std::string err;
  };
  // The second case fails on the capital A in its id, the third on the http scheme of its
  // base_url; their other fields are well formed, so each message has one cause.
  const badProfile cases[] = {
      {"unknown key", R"({"id":"a","colour":"red"})", "QUORVEX: json: unknown field \"colour\"\n"},
      {"invalid field", R"({"id":"A","name":"n","target_cli":"codex","protocol":"openai-responses",
        "base_url":"https://x.example","model":"m","auth_method":"bearer","key":"k"})",
       "QUORVEX: invalid profile length or id\n"},
      {"http endpoint", R"({"id":"a","name":"n","target_cli":"codex","protocol":"openai-responses",
        "base_url":"http://x.example","model":"m","auth_method":"bearer","key":"k"})",
       "QUORVEX: provider URL must be HTTPS without credentials, query or fragment\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(profile, c.text);
    // --status and --pair are given as well. Since only the banner reaches standard output, the
    // bad profile ends the run before either of them prints anything.
    auto r = quorvex({"--profile", profile.string(), "--status", "--pair"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(home / ".claude"));
}

// Hostile settings files end with an error line and status 1, never with a crash, and never
// with the file's own text (a credential) on the terminal.
TEST_F(RouteCli, HostileSettingsFilesAreRefusedCleanly) {
  const std::string codexProfile =
      R"({"id":"c","name":"C","target_cli":"codex",)"
      R"("protocol":"openai-responses","base_url":"https://x.example",)"
      R"("model":"m","auth_method":"bearer","key":"k"})";
  // 50,000 more segments make 50,001 in a text of 100,001 characters. That is far below the size
  // limit, so the nesting limit has to be what refuses it.
  std::string deepKey = "a";
  for (int i = 0; i < 50000; ++i) deepKey += ".a";
  struct hostile {
    const char* name;
    std::string profile;
    fs::path file;
    std::function<void(const fs::path&)> make;
    std::string err;
  };
  const hostile cases[] = {
      {"sparse 200 GB JSON", claudeProfile, settingsFile,
       [](const fs::path& f) {
         writeFile(f, "{");
         // 200 shifted by 30 is 214,748,364,800 bytes. Where the file system supports sparse
         // files, growing the file this way takes almost no disk space, and the size check must
         // refuse it without loading it.
         fs::resize_file(f, std::uintmax_t{200} << 30);
       },
       "QUORVEX: read " + settingsFile.string() + ": larger than 16777216 bytes\n"},
      {"50,000 dotted key segments", codexProfile, home / ".codex" / "config.toml",
       [&](const fs::path& f) { writeFile(f, deepKey + " = 1\n"); },
       "QUORVEX: toml: nesting deeper than 256 levels\n"},
      {"a control byte in the key", claudeProfile, settingsFile,
       [](const fs::path& f) {
         // The expected offset counts from zero: the key's opening quote is at 30, its 14 plain
         // characters fill 31 to 44, and the control byte is at 45. Changing this text moves the
         // offset in the message.
         writeFile(f, "{\"env\": {\"ANTHROPIC_API_KEY\": \"sk-user-SECRET\x01\"}}");
       },
       "QUORVEX: invalid JSON at offset 45: syntax error while parsing value - invalid string: "
       "control character U+0001 (SOH) must be escaped to \\u0001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(profile, c.profile);
    c.make(c.file);
    auto r = quorvex({"--profile", profile.string(), "--dry-run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    // Only the control byte case has this word in its file; there the parser stops right behind
    // it, where an error message could easily quote it.
    EXPECT_EQ((r.out + r.err).find("SECRET"), std::string::npos);
    fs::remove(c.file);
  }
}

// A project folder with an apostrophe: Codex writes its table with a quoted key, and so must we.
TEST_F(RouteCli, CodexKeysStayQuoted) {
  writeFile(profile,
            R"({"id":"c","name":"C","target_cli":"codex","protocol":"openai-responses",)"
            R"("base_url":"https://x.example","model":"m","auth_method":"bearer","key":"k"})");
  fs::path config = home / ".codex" / "config.toml";
  // The key needs double quotes: a TOML string in single quotes cannot contain an apostrophe.
  writeFile(config, "[projects.\"/home/u/o'brien\"]\ntrust_level = \"trusted\"\n");
  auto r = quorvex({"--profile", profile.string()}, "APPLY\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(readFile(config).find("[projects.\"/home/u/o'brien\"]\n"), std::string::npos)
      << readFile(config);
}

}  // namespace
}  // namespace quorvex::e2e
