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

// A reply still passing is listed at once, moved on in place, and counted when it ends; one
// pushed out of the list by newer entries meanwhile is counted all the same.
TEST(activityLog, AnOpenEntryIsListedMovedOnAndCountedAtItsEnd) {
  activityLog log;
  relayedRequest r = entry(200, 0, 0);
  r.end = relayEnd::streaming;
  const std::uint64_t opened = log.open(r);
  r.bytesDown = 7;
  r.inputTokens = 5;
  log.progress(opened, r);
  json::value view(log.toJSON());
  const json::value& listed = view.find("requests")->asArray()->front();
  EXPECT_EQ(listed.text("end"), "streaming");
  EXPECT_EQ(json::write(*listed.find("bytes_down")), "7");
  EXPECT_EQ(json::write(*listed.find("input_tokens")), "5");
  // Counted as it opens, its tokens so far in the session's.
  EXPECT_EQ(json::write(*view.find("session")->find("requests")), "1");
  EXPECT_EQ(json::write(*view.find("session")->find("input_tokens")), "5");

  r.end = relayEnd::completed;
  log.add(r, opened);
  view = json::value(log.toJSON());
  ASSERT_EQ(view.find("requests")->asArray()->size(), 1u);
  EXPECT_EQ(view.find("requests")->asArray()->front().text("end"), "completed");
  EXPECT_EQ(json::write(*view.find("session")->find("requests")), "1");
  EXPECT_EQ(json::write(*view.find("session")->find("input_tokens")), "5");

  const std::uint64_t pushedOut = log.open(r);
  for (std::size_t i = 0; i < activityLog::capacity; ++i) log.add(entry(200, 0, 0));
  log.progress(pushedOut, r);
  log.add(r, pushedOut);
  view = json::value(log.toJSON());
  EXPECT_EQ(view.find("requests")->asArray()->size(), activityLog::capacity);
  EXPECT_EQ(json::write(*view.find("session")->find("requests")),
            std::to_string(activityLog::capacity + 2));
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
