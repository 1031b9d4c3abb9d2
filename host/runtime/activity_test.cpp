#include "host/runtime/activity.h"

#include <gtest/gtest.h>

namespace quorvex::runtime {
namespace {

relayedRequest entry(int status, long long in, long long out) {
  relayedRequest r;
  r.status = status;
  r.inputTokens = in;
  r.outputTokens = out;
  return r;
}

// The list keeps the newest 200 entries, newest first; the session's counts go on past them and
// start again with a new session.
TEST(activityLog, KeepsTheNewestEntriesAndCountsTheSession) {
  activityLog log;
  const int added = static_cast<int>(activityLog::capacity) + 5;
  for (int i = 0; i < added; ++i) {
    log.add(entry(i % 2 == 0 ? 200 : 500, 2, 3));
  }
  log.countUnlisted();
  json::value view(log.toJSON());
  const json::array& list = *view.find("requests")->asArray();
  ASSERT_EQ(list.size(), activityLog::capacity);
  EXPECT_EQ(json::write(*list.front().find("status")), "200");  // the last added: i = 204
  const json::value& session = *view.find("session");
  EXPECT_EQ(json::write(*session.find("requests")), std::to_string(added + 1));
  EXPECT_EQ(json::write(*session.find("failures")), std::to_string(added / 2 + 1));
  EXPECT_EQ(json::write(*session.find("input_tokens")), std::to_string(2 * added));
  EXPECT_EQ(json::write(*session.find("output_tokens")), std::to_string(3 * added));

  log.newSession();
  view = json::value(log.toJSON());
  EXPECT_EQ(json::write(*view.find("session")->find("requests")), "0");
  EXPECT_EQ(view.find("requests")->asArray()->size(), activityLog::capacity);
}

// Counts that a hostile reply makes enormous stop at the largest, instead of wrapping negative.
TEST(activityLog, TokenSumsDoNotOverflow) {
  activityLog log;
  for (int i = 0; i < 3; ++i) log.add(entry(200, 4'000'000'000'000'000'000LL, 0));
  const json::value view(log.toJSON());
  const std::string sum = json::write(*view.find("session")->find("input_tokens"));
  EXPECT_EQ(sum.front() == '-', false) << sum;
  EXPECT_EQ(sum, json::write(json::value(9223372036854775807.0)));
}

}  // namespace
}  // namespace quorvex::runtime
