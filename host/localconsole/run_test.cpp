// runLocalConsole as the command line runs it: start-up, printed lines, and the ways it ends.
#include "host/localconsole/run.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <streambuf>
#include <thread>

#include "host/common/test_clock.h"
#include "host/localconsole/localconsole_test_fixtures.h"

namespace quorvex::localconsole {
namespace {

using namespace testing;

// An output stream that another thread may wait on until a text has been written.
class watchedOutput : public std::streambuf {
 public:
  // Returns whatever has been written when the text appears or the limit runs out, so a caller
  // must check the result itself. The search covers everything written so far, so a text that came
  // before the call is found at once. The limit runs in real time even while a test holds the
  // manual clock.
  std::string waitFor(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return written.find(text) != std::string::npos; });
    return written;
  }
  std::string text() {
    std::lock_guard lock(mu);
    return written;
  }

 protected:
  // This buffer sets up no put area, so single characters arrive here. Passing them on to xsputn
  // keeps the lock and the notification in one place.
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = traits_type::to_char_type(c);
      xsputn(&ch, 1);
    }
    return c;
  }
  // Wakes the waiters on every write. A text that arrives in pieces is still found, since waitFor
  // searches the joined string and not the latest piece.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu);
    written.append(s, static_cast<std::size_t>(n));
    cv.notify_all();
    return n;
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::string written;
};

class Run : public ::testing::Test {
 protected:
  // uiPort stays 0, so the console picks a free port and tests do not compete for one.
  localOptions demoOptions() {
    localOptions o;
    o.home = home.path();
    o.noOpen = true;
    o.stop = stop;
    return o;
  }
  // Starts the console on a thread and waits for its address.
  int startConsole(localOptions o) {
    // The options are copied into the thread, which outlives this call. It writes outcome, so a
    // test may read that only after joining.
    running = std::thread([this, o] { outcome = runLocalConsole(o, out); });
    // This text ends the demo notice, the last thing printed, so both lines are complete when the
    // wait succeeds.
    std::string printed = output.waitFor("isolated folder.\n");
    std::smatch m;
    if (!std::regex_search(printed, m,
                           std::regex("Local Console: http://127\\.0\\.0\\.1:(\\d+)\n"))) {
      ADD_FAILURE() << "no address in: " << printed;
      // No console gets port 0, so the callers' check for a port above 0 ends the test here.
      return 0;
    }
    return std::stoi(m[1]);
  }
  // Destroying a joinable thread would terminate the process, so a test that left early through a
  // failed ASSERT is stopped and joined here.
  void TearDown() override {
    stop->cancel();
    if (running.joinable()) running.join();
  }

  tempHome home;
  context::ptr stop = context::withCancel(context::background());
  watchedOutput output;
  std::ostream out{&output};
  std::thread running;
  result<> outcome;
};

TEST_F(Run, PrintsTheAddressAndTheDemoNoticeAndServesThePage) {
  int port = startConsole(demoOptions());
  ASSERT_GT(port, 0);
  EXPECT_EQ(output.text(),
            "Local Console: http://127.0.0.1:" + std::to_string(port) +
                "\nInteractive demo: writes only to the specified isolated folder.\n");
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // rfind from position 0 can match only at the start, so a result of 0 means that the header
  // begins with the cookie name, which contains the port.
  EXPECT_EQ(res->get_header_value("Set-Cookie")
                .rfind("quorvex_session_127_0_0_1_" + std::to_string(port) + "=", 0),
            0u);
}

TEST_F(Run, AStopSignalEndsItWithoutError) {
  int port = startConsole(demoOptions());
  ASSERT_GT(port, 0);
  stop->cancel();
  running.join();
  EXPECT_TRUE(outcome) << outcome.error().text();
  httplib::Client client("127.0.0.1", port);
  EXPECT_FALSE(client.Get("/"));
}

TEST_F(Run, ClosingFromThePageEndsIt) {
  clock::manualScope clk;
  int port = startConsole(demoOptions());
  ASSERT_GT(port, 0);
  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  std::string cookie = page->get_header_value("Set-Cookie");
  // Drops the attributes: "a=b; Path=/" becomes "a=b", the form that a Cookie header takes.
  cookie = cookie.substr(0, cookie.find(';'));
  auto boot = client.Get("/api/bootstrap", {{"Cookie", cookie}});
  ASSERT_TRUE(boot);
  auto token = json::parse(boot->body);
  ASSERT_TRUE(token);
  auto closed =
      client.Post("/api/close", {{"Cookie", cookie}, {"X-QUORVEX-CSRF", token->value.text("csrf")}},
                  "{}", "application/json");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->body, "{\"closed\":true}\n");
  clk.advanceWhileBlocked([&] { running.join(); });  // to the delayed stop
  EXPECT_TRUE(outcome) << outcome.error().text();
}

TEST_F(Run, AnUnreadConsoleStopsByItself) {
  clock::manualScope clk;
  ASSERT_GT(startConsole(demoOptions()), 0);
  // Nothing reads the state: the clock runs tick by tick through the idle time to the stop.
  clk.advanceWhileBlocked([&] { running.join(); });
  EXPECT_TRUE(outcome) << outcome.error().text();
}

TEST_F(Run, StartUpFailuresComeBeforeAnythingIsPrinted) {
  localOptions userHome = demoOptions();
  const char* saved = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string before = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  auto refused = runLocalConsole(userHome, out);
  ::setenv("HOME", before.c_str(), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "demo requires an explicit isolated --home directory");

  httplib::Server other;
  // The port stays bound until the test ends, so the console cannot take it.
  int taken = other.bind_to_any_port("127.0.0.1");
  localOptions inUse = demoOptions();
  inUse.uiPort = taken;
  auto busy = runLocalConsole(inUse, out);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(),
            "listen tcp 127.0.0.1:" + std::to_string(taken) + ": Address already in use");

  localOptions tooHigh = demoOptions();
  // Above 65535, the highest TCP port.
  tooHigh.uiPort = 70000;
  EXPECT_FALSE(runLocalConsole(tooHigh, out));
  // All three refused runs wrote to the same stream, so one check covers them.
  EXPECT_EQ(output.text(), "");
}

}  // namespace
}  // namespace quorvex::localconsole
