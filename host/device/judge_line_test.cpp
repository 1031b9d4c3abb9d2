// How single lines are judged for a command word: taken, passed over, or a device error.
#include <gtest/gtest.h>

#include "host/device/board.h"

namespace quorvex::device {
namespace {

std::string outcome(const result<json::value>& reply) {
  return reply ? reply->text("type") : reply.error().text();
}

struct lineCase {
  std::string word;
  std::string line;
  std::string expected;  // "skip", the reply's type, or the error text
};

class judging : public ::testing::TestWithParam<lineCase> {};

TEST_P(judging, FollowsTheBoardRules) {
  auto judged = judgeLine(GetParam().word, GetParam().line);
  EXPECT_EQ(judged ? outcome(*judged) : "skip", GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, judging,
    ::testing::Values(
        lineCase{"STATUS", "Tolva boot v0.6", "skip"}, lineCase{"STATUS", "[1]", "skip"},
        lineCase{"STATUS", "null", "skip"}, lineCase{"STATUS", "42", "skip"},
        lineCase{"PACKAGE_LIST", R"({"type":"event"})", "skip"},
        lineCase{"PACKAGE_LIST", R"({"type":"boot"})", "skip"},
        lineCase{"STATUS", R"({"type":"pair"})", "skip"},
        lineCase{"PROFILE_LIST", R"({"type":"pair"})", "pair"},
        lineCase{"HELLO", R"({"type":1,"product":"QUORVEX"})", "skip"},
        lineCase{"PAIR_START", R"({"type":"status"})", "skip"},
        lineCase{"PAIR_START", R"({"type":"pair"})", "pair"},
        lineCase{"STATUS", R"({"type":"error","error":"busy"})", "device: busy"},
        lineCase{"UNBIND", R"({"type":"error"})", "error"},
        lineCase{"UNBIND", R"({"error":"x"})", "device: x"},
        lineCase{"UNBIND", R"({"error":7})", ""},
        // Text that cannot be decoded shows as U+FFFD; the line still counts.
        lineCase{"HELLO", "{\"type\":\"status\",\"name\":\"caf\xE9\"}", "status"},
        lineCase{"STATUS", R"({"type":"status","name":"\ud800"})", "status"},
        lineCase{"STATUS", "{\"type\":\"error\",\"error\":\"caf\xE9\"}", "device: caf\xEF\xBF\xBD"},
        lineCase{"UNBIND", R"({"error":"\udc00 \ud800"})", "device: \xEF\xBF\xBD \xEF\xBF\xBD"},
        lineCase{"STATUS", "{\"type\":\"\xFFstatus\"}", "skip"}));

}  // namespace
}  // namespace quorvex::device
