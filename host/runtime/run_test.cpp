// The runtime console's mode: what ends it before anything is served.
#include "host/runtime/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "host/common/test_clock.h"
#include "host/http/httplib_checked.h"
#include "host/runtime/home_lock.h"
#include "host/runtime/runtime_test_fixtures.h"
#include "host/settings/test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

class runtimeMode : public runtimeTest {
 protected:
  // The mode on a home of its own: a free port, no browser, the emulated device.
  runtimeOptions options(const std::string& home) {
    runtimeOptions o;
    o.home = home;
    o.noOpen = true;
    o.ops = ops();
    return o;
  }
};

// What a console running on another thread prints, read while it runs.
class sharedOutput : public std::stringbuf {
 public:
  std::string text() {
    std::lock_guard lock(mu_);
    return str();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(mu_);
    return std::stringbuf::overflow(c);
  }

 private:
  std::recursive_mutex mu_;  // the base's xsputn calls overflow
};

// Waits, boundedly, until the console has printed something.
std::string firstWords(sharedOutput& printed) {
  for (int i = 0; i < 500 && printed.text().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return printed.text();
}

TEST_F(runtimeMode, TheModeEndsBeforeServingOnATakenPortOrABadIdentity) {
  httplib::Server other;
  const int taken = other.bind_to_any_port("127.0.0.1");
  struct {
    const char* name;
    long long port;
    std::string identity;  // the computer-id file's content; empty: none
    std::string want;
  } cases[] = {
      {"taken port", taken, "",
       "listen tcp 127.0.0.1:" + std::to_string(taken) + ": Address already in use"},
      {"port out of range", 70000, "", "listen tcp 127.0.0.1:70000: invalid port"},
      {"identity of 65 bytes", 0, std::string(64, 'a') + "\n", "invalid computer identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::testing::tempHome fresh;
    if (!c.identity.empty()) {
      files::testing::writeText(fresh.at(".quorvex/computer-id"), c.identity, 0600);
    }
    std::ostringstream out;
    runtimeOptions o = options(fresh.path());
    o.uiPort = c.port;
    auto ended = runRuntimeConsoleMode(o, out);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text(), c.want);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(opens, 0);  // no device was looked at
  }
}

// The foreground opens the page through serving.opening, the background through openOnConnection,
// which depends on a device connection. With noOpen the foreground gets no opening step and the
// console no function to open a browser.
TEST_F(runtimeMode, ThePageOpensOnceInTheForegroundAndPerConnectionInTheBackground) {
  struct {
    const char* name;
    bool background;
    bool noOpen;
    bool opened;
  } cases[] = {
      {"foreground", false, false, true},
      {"foreground with --no-open", false, true, false},
      {"background with the device connected at start", true, false, true},
      {"background with --no-open", true, true, false},
  };
  emu.setPackages({stored("a", "Alpha")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::testing::tempHome fresh;
    // The opener is handed to the frame's task group, so it can run on another thread than the
    // test's.
    std::mutex launchedMu;
    std::vector<std::vector<std::string>> launched;
    // Stopped from the start: the mode prints, opens, and ends without serving a request.
    auto stop = context::withCancel(context::background());
    stop->cancel();
    std::ostringstream out;
    auto ended = runRuntimeConsoleMode(
        {.home = fresh.path(),
         .port = "",
         .uiPort = 0,
         .noOpen = c.noOpen,
         .background = c.background,
         .stop = stop,
         .ops = ops(),
         .opener = [&](const context::ptr&, const std::vector<std::string>& argv) -> result<> {
           std::lock_guard lock(launchedMu);
           launched.push_back(argv);
           return {};
         }},
        out);
    ASSERT_TRUE(ended) << ended.error().text();
    std::istringstream lines(out.str());
    std::string address;
    std::string notice;
    std::getline(lines, address);
    std::getline(lines, notice);
    ASSERT_TRUE(address.starts_with("Local Console: http://127.0.0.1:")) << out.str();
    // The prefix check above would also pass for port 0; with uiPort 0 the printed address must
    // carry the port really bound.
    EXPECT_NE(address, "Local Console: http://127.0.0.1:0");
    EXPECT_EQ(notice,
              "Keep the Tolva connected and ACTIVE. Closing this browser page keeps the "
              "connection running.");
    // The expected command is built from the printed address, as the port can differ from run to
    // run.
    const std::string url = address.substr(std::string("Local Console: ").size());
    std::lock_guard lock(launchedMu);
    if (c.opened) {
      // Equality with a list of one command checks both the URL and that the page was opened
      // exactly once.
      EXPECT_EQ(launched, std::vector<std::vector<std::string>>{http::openerCommand(url)});
    } else {
      EXPECT_TRUE(launched.empty());
    }
  }
}

// Temporaries of ours that a killed writer left in the tools' folders may hold the relay's
// address and the local token: a start removes those older than ten seconds, and leaves a
// younger one, which a terminal apply may be writing at that moment.
TEST_F(runtimeMode, AStartSweepsTheToolsOldTemporaries) {
  files::testing::tempHome fresh;
  struct leftover {
    std::string path;
    int ageSeconds;
    bool kept;
  } files[] = {
      {".codex/.quorvex-1234", 20, false}, {".claude/.quorvex-5678", 20, false},
      {".codex/.quorvex-9012", 2, true},   {".codex/.quorvex-notdigits", 20, true},
      {".codex/config.toml", 20, true},
  };
  for (const auto& f : files) {
    files::testing::writeText(fresh.at(f.path), "Authorization: Bearer token", 0600);
    const auto at =
        std::filesystem::file_time_type::clock::now() - std::chrono::seconds(f.ageSeconds);
    std::filesystem::last_write_time(fresh.at(f.path), at);
  }
  auto stop = context::withCancel(context::background());
  stop->cancel();
  std::ostringstream out;
  runtimeOptions o = options(fresh.path());
  o.stop = stop;
  auto ended = runRuntimeConsoleMode(o, out);
  ASSERT_TRUE(ended) << ended.error().text();
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(std::filesystem::exists(fresh.at(f.path)), f.kept);
  }
}

// A run killed with Claude Code pointing at the relay of port P left its settings there; the
// start puts them back before it takes a port, so that a program now holding P never receives
// the local token and the prompts, and a failed listen leaves them restored.
TEST_F(runtimeMode, SettingsLeftPointingAtTheRelayGoBackBeforeTheListen) {
  httplib::Server squatter;
  const int taken = squatter.bind_to_any_port("127.0.0.1");
  files::testing::tempHome fresh;
  const std::string settingsPath = fresh.at(".claude/settings.json");
  files::testing::writeText(settingsPath, settings::testing::claudeSettings, 0600);
  appliedEarlier(fresh.path(), relayRoute("claude-code", taken), true);
  ASSERT_NE(files::testing::readText(settingsPath), settings::testing::claudeSettings);

  std::ostringstream out;
  runtimeOptions o = options(fresh.path());
  o.uiPort = taken;
  auto ended = runRuntimeConsoleMode(o, out);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(),
            "listen tcp 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
  EXPECT_EQ(files::testing::readText(settingsPath), settings::testing::claudeSettings);
}

// Another console holds the home with Claude Code pointing at its relay. A second one, in the
// foreground, names the holder, opens its page and ends; in the background it waits. Neither
// touches the holder's settings.
TEST_F(runtimeMode, ASecondConsoleOnAHeldHomeLeavesTheHoldersSettingsAlone) {
  struct {
    const char* name;
    bool background;
    bool noOpen;
    bool opened;
  } cases[] = {
      {"foreground", false, false, true},
      {"foreground with --no-open", false, true, false},
      {"background", true, false, false},
  };
  const std::string page = "http://127.0.0.1:4242";
  const std::string held = "Another QUORVEX console is already running for this home (process " +
                           std::to_string(::getpid()) + "): " + page;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files::testing::tempHome fresh;
    const std::string settingsPath = fresh.at(".claude/settings.json");
    files::testing::writeText(settingsPath, settings::testing::claudeSettings, 0600);
    appliedEarlier(fresh.path(), relayRoute("claude-code", 4242), true);
    const std::string connected = files::testing::readText(settingsPath);
    auto holder = homeLock::open(fresh.path());
    ASSERT_TRUE(holder) << holder.error().text();
    ASSERT_EQ(holder->tryTake(), true);
    ASSERT_TRUE(holder->announce(page));

    std::vector<std::vector<std::string>> launched;
    // The background console's looks again wait on this clock, so the test sees each of them.
    clock::manualScope clk;
    const clock::timePoint start = clk.now();
    auto stop = context::withCancel(context::background());
    sharedOutput printed;
    std::ostream out(&printed);
    result<> ended;
    runtimeOptions o = options(fresh.path());
    o.noOpen = c.noOpen;
    o.background = c.background;
    o.stop = stop;
    o.opener = [&](const context::ptr&, const std::vector<std::string>& argv) -> result<> {
      launched.push_back(argv);  // read once the console's thread has been joined
      return {};
    };
    std::thread second([&] { ended = runRuntimeConsoleMode(o, out); });
    if (c.background) {
      // It waits, telling so once, until it is stopped: told at the first look, silent at the
      // second, which it has made once it waits a retry later again.
      EXPECT_TRUE(clk.awaitWaiters(1)) << "no wait after the first look";
      const clock::duration retry = clk.nextDeadline().value_or(start) - start;
      EXPECT_GT(retry, clock::duration::zero());
      clk.advance(retry);
      EXPECT_TRUE(clk.awaitWaiterUntil(start + 2 * retry)) << "no second look";
      stop->cancel();
    }
    second.join();
    if (c.background) {
      EXPECT_TRUE(ended);
      EXPECT_EQ(printed.text(), held + " Waiting for it to end.\n");
    } else {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error().text(), held);
      EXPECT_EQ(printed.text(), "");
    }
    EXPECT_EQ(launched, c.opened ? std::vector<std::vector<std::string>>{http::openerCommand(page)}
                                 : std::vector<std::vector<std::string>>{});
    EXPECT_EQ(files::testing::readText(settingsPath), connected);
    EXPECT_EQ(opens, 0);
  }
}

// A background console that finds the home held starts once the holder has gone, and then
// holds it itself.
TEST_F(runtimeMode, AWaitingBackgroundConsoleStartsWhenTheHolderEnds) {
  files::testing::tempHome fresh;
  auto opened = homeLock::open(fresh.path());
  ASSERT_TRUE(opened);
  std::optional<homeLock> holder = std::move(*opened);
  ASSERT_EQ(holder->tryTake(), true);
  auto stop = context::withCancel(context::background());
  sharedOutput printed;
  std::ostream out(&printed);
  result<> ended;
  std::atomic<bool> done = false;
  runtimeOptions o = options(fresh.path());
  o.background = true;
  o.stop = stop;
  std::thread second([&] {
    ended = runRuntimeConsoleMode(o, out);
    done = true;
  });
  EXPECT_EQ(firstWords(printed),
            "Another QUORVEX console is already running for this home (process " +
                std::to_string(::getpid()) + "). Waiting for it to end.\n");
  holder.reset();  // the holder ends
  // Once serving, it holds the home and has written its page there.
  std::optional<homeLock> probe;
  for (int i = 0; i < 500; ++i) {
    auto l = homeLock::open(fresh.path());
    ASSERT_TRUE(l);
    if (!l->holder().url.empty()) {
      probe = std::move(*l);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->tryTake(), false);
  EXPECT_EQ(probe->holder().pid, ::getpid());
  stop->cancel();
  second.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(ended) << ended.error().text();
}

// What another process wrote into the lock is opened in the browser only as a page of this
// machine.
TEST(homeLockPage, OnlyALoopbackPageIsTaken) {
  struct {
    std::string text;
    bool taken;
  } cases[] = {
      {"http://127.0.0.1:8791", true},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:08791", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:80/x", false},
      {"https://127.0.0.1:8791", false},
      {"http://example.com:8791", false},
      {"http://127.0.0.1:8791 --flag", false},
      {"http://127.0.0.1:99999999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(loopbackPage(c.text).has_value(), c.taken);
  }
}

// A planted lock file that is not a regular file or that is a link ends the start with a
// clear error at once, instead of hanging on a FIFO or following the link.
TEST(homeLockFile, AFifoOrALinkInItsPlaceIsRefused) {
  files::testing::tempHome fresh;
  std::filesystem::create_directories(fresh.at(".quorvex"));
  const std::string path = fresh.at(".quorvex/console.lock");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto fifo = homeLock::open(fresh.path());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), path + " is not a regular file");
  std::filesystem::remove(path);
  std::filesystem::create_symlink(fresh.at("elsewhere"), path);
  auto link = homeLock::open(fresh.path());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "refusing symlink: " + path);
  EXPECT_FALSE(std::filesystem::exists(fresh.at("elsewhere")));
}

}  // namespace
}  // namespace quorvex::runtime
