// The runtime console's mode: what ends it before anything is served.
#include "host/runtime/run.h"

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <vector>

#include "host/http/httplib_checked.h"
#include "host/runtime/runtime_test_fixtures.h"

namespace quorvex::runtime {
namespace {

using namespace testing;

class runtimeMode : public runtimeTest {};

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
    auto ended = runRuntimeConsoleMode({.home = fresh.path(),
                                        .port = "",
                                        .uiPort = c.port,
                                        .noOpen = true,
                                        .background = false,
                                        .stop = nullptr,
                                        .ops = ops()},
                                       out);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().text(), c.want);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(opens, 0);  // no device was looked at
  }
}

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
    EXPECT_NE(address, "Local Console: http://127.0.0.1:0");
    EXPECT_EQ(notice,
              "Keep the Tolva connected and ACTIVE. Closing this browser page keeps the "
              "connection running.");
    const std::string url = address.substr(std::string("Local Console: ").size());
    std::lock_guard lock(launchedMu);
    if (c.opened) {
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
  auto ended = runRuntimeConsoleMode({.home = fresh.path(),
                                      .port = "",
                                      .uiPort = 0,
                                      .noOpen = true,
                                      .background = false,
                                      .stop = stop,
                                      .ops = ops()},
                                     out);
  ASSERT_TRUE(ended) << ended.error().text();
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    EXPECT_EQ(std::filesystem::exists(fresh.at(f.path)), f.kept);
  }
}

}  // namespace
}  // namespace quorvex::runtime
