// quorvex-setup run as a new user runs it (the fixture: tests/e2e/setup_cli.h).
#include "tests/e2e/setup_cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "host/common/build_settings.h"
#include "host/common/encoding.h"
#include "host/common/process.h"

namespace quorvex::e2e {
namespace {

namespace fs = std::filesystem;

const std::string failed = "QUORVEX could not finish setup\n";

TEST_F(SetupCli, ThePackagedLauncherInstallsThenSaysNothingNew) {
  // pack is not called here, so the manifest passed in the environment is empty and the packaged
  // launcher has to work without it.
  fs::path launcher = fs::path(QUORVEX_DISTRIBUTABLE) / "quorvex-setup";
  auto first = setup({"--yes"}, launcher);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out + first.err, "");
  fs::path console = installed(build::version);
  EXPECT_EQ(readFile(console), readFile(programPath("quorvex")));
  EXPECT_EQ(fs::status(console).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(toolsDir()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(readFile(log()), banner + automaticNotice);
  EXPECT_TRUE(fs::exists(home / ".config/systemd/user/app.quorvex.console.service"));
  EXPECT_TRUE(leftovers().empty());

  // No question this time, although no terminal could answer one.
  auto second = setup({}, launcher);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out + second.err, "");
  // The log is the same after two runs, so the second one has not appended to it.
  EXPECT_EQ(readFile(log()), banner + automaticNotice);
  EXPECT_EQ(tools->calls().back(), "xdg-open http://127.0.0.1:8791/");
}

TEST_F(SetupCli, ASecondRunVerifiesTheInstalledToolWithoutTheArchive) {
  pack(programPath("quorvex"), build::version);
  ASSERT_EQ(setup({"--yes"}).status, 0);
  // The archive is not read again: it may even be gone, as long as its folder is there.
  for (const auto& archive : fs::directory_iterator(dist() / "resources")) fs::remove(archive);
  // No --yes here: exit status 0 shows that no question was asked.
  auto again = setup();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(log()), banner + automaticNotice);
}

// A setup killed between writing the program and giving it its mode left it complete but not
// executable: its digest is right, so it is used as it is, and it must run.
TEST_F(SetupCli, AnInstalledToolLeftWithoutItsModeGetsItBack) {
  pack(programPath("quorvex"), build::version);
  ASSERT_EQ(setup({"--yes"}).status, 0);
  fs::permissions(installed(build::version), fs::perms::owner_read | fs::perms::owner_write);
  auto again = setup();
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(fs::status(installed(build::version)).permissions(), fs::perms::owner_all);
  EXPECT_EQ(readFile(log()), banner + automaticNotice);
}

// What setup reads is a regular file, opened without blocking: a FIFO where the installed tool
// belongs hung it for ever, and a unit file linked to /dev/zero exhausted its memory.
TEST_F(SetupCli, SpecialFilesInItsPlacesNeitherHangNorExhaustIt) {
  pack(programPath("quorvex"), build::version);
  fs::create_directories(toolsDir());
  ASSERT_EQ(::mkfifo(installed(build::version).c_str(), 0600), 0);
  auto fifo = setup({"--yes"});
  ASSERT_EQ(fifo.status, 0) << fifo.out << fifo.err;
  EXPECT_EQ(readFile(installed(build::version)), readFile(programPath("quorvex")));

  const fs::path unit = home / ".config/systemd/user/app.quorvex.console.service";
  fs::remove(unit);
  fs::create_symlink("/dev/zero", unit);
  auto zero = setup({"--yes"});
  // The link is read as no text, so an update is asked for; the host tool then refuses to write
  // its unit through a link, and says so.
  EXPECT_EQ(zero.status, 1);
  EXPECT_NE((zero.out + zero.err).find("Setup stopped (exit 1)."), std::string::npos)
      << zero.out << zero.err;
}

// A killed setup leaves its unpacking folder: a later one removes those over an hour old, and
// leaves a younger one, which may be a setup's running beside it.
TEST_F(SetupCli, UnpackingFoldersOfKilledSetupsAreSweptWhenOld) {
  pack(programPath("quorvex"), build::version);
  const fs::path old = toolsDir() / ".setup-0F0F0F0F-OLD", young = toolsDir() / ".setup-YOUNG";
  writeFile(old / "quorvex", "cut sho");
  writeFile(young / "quorvex", "being written");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  auto done = setup({"--yes"});
  ASSERT_EQ(done.status, 0) << done.out << done.err;
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(young / "quorvex"));
}

TEST_F(SetupCli, AnUpdateIsAskedForThenInstalledBesideTheOldVersion) {
  pack(programPath("quorvex"), build::version);
  ASSERT_EQ(setup({"--yes"}).status, 0);
  // The same program under another version: the version alone has to bring up the update question.
  pack(programPath("quorvex"), "9.9.9-test");

  auto unanswered = setup();
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_TRUE(unanswered.out.starts_with("Update QUORVEX on this Mac\n\n")) << unanswered.out;
  EXPECT_FALSE(fs::exists(installed("9.9.9-test")));

  auto updated = setup({"--yes"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(readFile(installed("9.9.9-test")), readFile(programPath("quorvex")));
  EXPECT_TRUE(fs::exists(installed(build::version)));
}

TEST_F(SetupCli, FailuresShowTheirTextTheLogsEndAndItsPath) {
  struct {
    const char* name;
    std::function<void(SetupCli&)> arrange;
    std::function<std::string(SetupCli&)> message;  // before the log's parts
    // The end of the setup log, which the error output repeats between the message and the log's
    // path.
    std::function<std::string(SetupCli&)> tail;
  } cases[] = {
      {"archive digest mismatch",
       [](SetupCli& t) {
         t.pack(programPath("quorvex"), "1.0");
         for (const auto& archive : fs::directory_iterator(t.dist() / "resources")) {
           // One extra byte is enough to change the archive's digest, while the manifest keeps the
           // one taken at packing.
           std::ofstream(archive.path(), std::ios::app) << "x";
         }
       },
       [](SetupCli&) {
         return "The setup archive did not pass verification. Download a fresh QUORVEX app.";
       },
       [](SetupCli&) { return ""; }},
      {"no archive for this platform",
       [](SetupCli& t) {
         t.pack(programPath("quorvex"), "1.0");
         // The archive is still in dist, but this manifest lists darwin-arm64 alone, so the lookup
         // for the linux platform finds nothing.
         t.manifest = encoding::base64Encode(
             R"({"version":"1.0","platforms":{"darwin-arm64":{"archive":"MAC-ARM.zip",)"
             R"("sha256":"a","binary_sha256":"b"}}})");
       },
       [](SetupCli&) { return "The setup files are missing. Download a fresh QUORVEX app."; },
       [](SetupCli&) { return ""; }},
      {"host tool exiting 2",
       [](SetupCli& t) {
         // The script reports its working folder and arguments, which shows through the log how
         // the launcher starts the host tool and that both output streams are recorded.
         t.pack(t.script("refuses",
                         "echo \"run in $(pwd) with $*\"\n"
                         "echo 'QUORVEX: not this time' >&2\nexit 2\n"),
                "1.0");
       },
       [](SetupCli&) { return "Setup stopped (exit 2)."; },
       [](SetupCli& t) {
         return "run in " + t.home.string() + " with --install-auto --home " + t.home.string() +
                "\nQUORVEX: not this time\n";
       }},
      {"a long log",
       [](SetupCli& t) {
         // Prints 3800 a's, then 1200 b's. The expected tail is exactly the b's: a longer tail
         // would show an a, a shorter one fewer b's.
         t.pack(t.script("chatty",
                         "printf '%3800s' '' | tr ' ' a\n"
                         "printf '%1200s' '' | tr ' ' b\nexit 1\n"),
                "1.0");
       },
       [](SetupCli&) { return "Setup stopped (exit 1)."; },
       [](SetupCli&) { return std::string(1200, 'b'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share version 1.0, so what one leaves installed or logged must not reach the next.
    fs::remove_all(home / ".quorvex");
    c.arrange(*this);
    auto r = setup({"--yes"});
    EXPECT_EQ(r.status, 1);
    // When the tail is empty, three line breaks stand between the message and "Setup log:".
    EXPECT_EQ(r.err, failed + c.message(*this) + "\n\n" + c.tail(*this) +
                         "\nSetup log: " + log().string() + "\n");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(SetupCli, AConsoleThatFailsVerificationLeavesTheInstalledOneAsItWas) {
  pack(programPath("quorvex"), "1.0");
  // The archive still matches its own digest, so the failure comes from the later check on the
  // unpacked console.
  changeAsset("binary_sha256", std::string(64, '0'));
  // Recognisable text under the very name setup would install to, so an overwrite would show.
  writeFile(installed("1.0"), "the one installed before");

  auto r = setup({"--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, failed + "The console did not pass verification.\n\n\nSetup log: " +
                       log().string() + "\n");
  EXPECT_EQ(readFile(installed("1.0")), "the one installed before");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(tools->calls().empty());
}

TEST_F(SetupCli, ALinkedDataFolderStopsItBeforeAnythingIsWritten) {
  pack(programPath("quorvex"), "1.0");
  fs::create_directories(kit / "elsewhere");
  fs::create_directory_symlink(kit / "elsewhere", home / ".quorvex");

  auto r = setup({"--yes"});
  EXPECT_EQ(r.status, 1);
  // No log path is printed here, unlike the other failures: the log would lie inside the linked
  // folder.
  EXPECT_EQ(r.err, failed + "Setup stopped because a destination folder is a symbolic link: " +
                       (home / ".quorvex").string() + "\n");
  EXPECT_TRUE(fs::is_empty(kit / "elsewhere"));
}

TEST_F(SetupCli, ACancelledOrUnansweredQuestionWritesNothing) {
  pack(programPath("quorvex"), "1.0");
  auto unanswered = setup();
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_TRUE(unanswered.out.starts_with("Set up QUORVEX on this Mac\n\n")) << unanswered.out;
  EXPECT_EQ(unanswered.err, failed +
                                "No terminal to answer on. Run quorvex-setup in a terminal, or "
                                "with --yes to answer \"Set up\".\n");
  EXPECT_FALSE(fs::exists(home / ".quorvex"));

  // On a terminal, through script(1) from util-linux.
  auto script = process::lookPath("script");
  // Skipping ends the test here, after the checks for the unanswered question have run.
  if (!script) GTEST_SKIP() << "no script(1) to give the launcher a terminal";
  // With -e, script returns the launcher's own exit status, so the 0 below is the launcher's:
  // cancelling is no failure, while having no terminal gives 1.
  child c({*script, "-qec", (dist() / "quorvex-setup-test").string(), "/dev/null"},
          {"HOME=" + home.string(), tools->pathEntry(), "QUORVEX_TEST_SETUP_MANIFEST=" + manifest});
  c.write("no\n");
  c.closeInput();
  EXPECT_EQ(c.wait(), 0) << c.out();
  EXPECT_NE(c.out().find("Type yes to set up, anything else to cancel: "), std::string::npos)
      << c.out();
  EXPECT_FALSE(fs::exists(home / ".quorvex"));
  EXPECT_TRUE(tools->calls().empty());
}

}  // namespace
}  // namespace quorvex::e2e
