// How single lines are judged for a command word: taken, passed over, or a device error.
#include <gtest/gtest.h>

#include "host/device/board.h"

namespace quorvex::device {
namespace {

std::string outcome(const result<json::value>& reply) {
  return reply ? reply->text("type") : reply.error().text();
}

struct readCase {
  std::string word;
  std::string line;
  std::string expected;  // "skip", the reply's type, or the error text
};

class judging : public ::testing::TestWithParam<readCase> {};

TEST_P(judging, FollowsTheBoardRules) {
  auto judged = judgeLine(GetParam().word, GetParam().line);
  EXPECT_EQ(judged ? outcome(*judged) : "skip", GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, judging,
    ::testing::Values(
        readCase{"STATUS", "Tolva boot v0.6", "skip"}, readCase{"STATUS", "[1]", "skip"},
        readCase{"STATUS", "null", "skip"}, readCase{"STATUS", "42", "skip"},
        readCase{"PACKAGE_LIST", R"({"type":"event"})", "skip"},
        readCase{"PACKAGE_LIST", R"({"type":"boot"})", "skip"},
        readCase{"STATUS", R"({"type":"pair"})", "skip"},
        readCase{"PROFILE_LIST", R"({"type":"pair"})", "pair"},
        readCase{"HELLO", R"({"type":1,"product":"QUORVEX"})", "skip"},
        readCase{"PAIR_START", R"({"type":"status"})", "skip"},
        readCase{"PAIR_START", R"({"type":"pair"})", "pair"},
        readCase{"STATUS", R"({"type":"error","error":"busy"})", "device: busy"},
        readCase{"UNBIND", R"({"type":"error"})", "error"},
        readCase{"UNBIND", R"({"error":"x"})", "device: x"},
        readCase{"UNBIND", R"({"error":7})", ""},
        // Text that cannot be decoded shows as U+FFFD; the line still counts.
        readCase{"HELLO", "{\"type\":\"status\",\"name\":\"caf\xE9\"}", "status"},
        readCase{"STATUS", R"({"type":"status","name":"\ud800"})", "status"},
        readCase{"STATUS", "{\"type\":\"error\",\"error\":\"caf\xE9\"}", "device: caf\xEF\xBF\xBD"},
        readCase{"UNBIND", R"({"error":"\udc00 \ud800"})", "device: \xEF\xBF\xBD \xEF\xBF\xBD"},
        readCase{"STATUS", "{\"type\":\"\xFFstatus\"}", "skip"}));

}  // namespace
}  // namespace quorvex::device
