// The runtime console's mode: what ends it before anything is served.
#include "host/runtime/run.h"

#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace quorvex::runtime
