// The browser opener: started on a task of the owner's group, never waited for by the caller.
#include "host/http/opener.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace quorvex::http {
namespace {

TEST(OpenBrowser, RunsTheOpenerOnATaskAndIgnoresItsOutcome) {
  const std::string url = "http://127.0.0.1:8791";
  struct {
    const char* name;
    result<> outcome;
  } cases[] = {
      {"started", {}},
      {"cannotStart", fail("exec: \"xdg-open\": executable file not found in $PATH")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::vector<std::string> seen;
    taskGroup g;
    openBrowser(g, url, [&](const context::ptr&, const std::vector<std::string>& argv) -> result<> {
      std::unique_lock lock(mu);
      seen = argv;
      cv.wait(lock, [&] { return released; });
      return c.outcome;
    });
    // openBrowser has returned while the opener still runs.
    {
      std::lock_guard lock(mu);
      released = true;
    }
    cv.notify_all();
    g.close();
    EXPECT_EQ(seen, openerCommand(url));
  }
}

// An opener that would wait for the browser it started is ended when the console closes, so
// closing never waits on it; the real runner ends a real program the same way.
TEST(OpenBrowser, ClosingTheGroupEndsAnOpenerStillRunning) {
  taskGroup g;
  bool ended = false;
  openBrowser(g, "http://127.0.0.1:8791",
              [&](const context::ptr& ctx, const std::vector<std::string>&) -> result<> {
                auto slept = ctx->sleepFor(std::chrono::hours(1));
                ended = !slept;
                return slept;
              });
  g.close();
  EXPECT_TRUE(ended);

  taskGroup real;
  result<> outcome;
  real.spawn([&](const context::ptr& ctx) { outcome = runCommand(ctx, {"/bin/sleep", "3600"}); });
  real.close();
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().isCanceled()) << outcome.error().text();
}

TEST(OpenerCommand, IsTheSystemOpenerWithTheURLAsItsOnlyArgument) {
  auto argv = openerCommand("http://127.0.0.1:1");
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_TRUE(argv[0] == "open" || argv[0] == "xdg-open") << argv[0];
  EXPECT_EQ(argv[1], "http://127.0.0.1:1");
}

}  // namespace
}  // namespace quorvex::http
