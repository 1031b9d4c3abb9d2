// Runs the quorvex-service program as a person or dev/run would.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "host/common/process.h"

namespace {

TEST(ServiceProgram, PrintsItsBaseURLFirstAndAnswersControlLines) {
  // The whole script goes in as standard input before any answer is read, so the test needs no
  // back and forth with the running program. Port 0 lets the system choose a free port, which is
  // why the base URL is later matched by a pattern and not by a fixed number.
  auto ran = quorvex::process::run(
      {QUORVEX_SERVICE, "--port", "0"},
      {.input = "state\napprove\nfault {\"status\":503}\nfault {\"body\":\"weird\"}\n"
                "runtime-approve\nprovider {\"status\":429}\nruntime-grant {\"lifetime_s\":60}\n"
                "provider-calls\nquit\n"});
  ASSERT_TRUE(ran.has_value()) << ran.error().text();
  EXPECT_EQ(ran->exitStatus, 0) << ran->err;
  std::istringstream lines(ran->out);
  std::string base, state, approve, fault, badFault, runtimeApprove, provider, grant, calls;
  // Answers come back in the order of the input, one line each, after the base URL. An extra or
  // missing line would shift all those below it.
  std::getline(lines, base);
  std::getline(lines, state);
  std::getline(lines, approve);
  std::getline(lines, fault);
  std::getline(lines, badFault);
  std::getline(lines, runtimeApprove);
  std::getline(lines, provider);
  std::getline(lines, grant);
  std::getline(lines, calls);
  EXPECT_TRUE(std::regex_match(base, std::regex(R"(http://127\.0\.0\.1:[0-9]+)"))) << base;
  EXPECT_EQ(state, R"(ok {"base":")" + base + R"(","pairings":[],"runtime_sessions":[]})");
  EXPECT_EQ(approve, "error no pending pairing");
  EXPECT_EQ(fault, "ok");
  EXPECT_TRUE(badFault.starts_with("error ")) << badFault;
  EXPECT_EQ(runtimeApprove, "error no runtime session to make approved");
  EXPECT_EQ(provider, "ok");
  EXPECT_EQ(grant, "ok");
  EXPECT_EQ(calls, R"(ok {"calls":[]})");
}

TEST(ServiceProgram, RefusesUnknownArguments) {
  auto ran = quorvex::process::run({QUORVEX_SERVICE, "--bogus"});
  ASSERT_TRUE(ran.has_value());
  // A usage error has its own exit status and prints the usage to standard error.
  EXPECT_EQ(ran->exitStatus, 2);
  EXPECT_NE(ran->err.find("usage: quorvex-service"), std::string::npos);
}

}  // namespace
