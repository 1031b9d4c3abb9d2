/*
 * Holds runtimeCallBody, which joins its text by hand, to what json::write makes of the same five
 * members, so that key order, escaping and Base64 cannot drift apart.
 */
#include "host/runtime/relay_call.h"

#include <gtest/gtest.h>

#include <string>

#include "host/common/encoding.h"

namespace quorvex::runtime {
namespace {

TEST(RuntimeCallBody, IsWhatTheWriterWritesOfTheSameObject) {
  // With the "x" added below this makes 257 bytes, 85 groups of three and two left over, so the
  // Base64 ends in one padding character. The 13-byte body ends in two, the 100002-byte body in
  // none.
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += char(b);
  struct bodyCase {
    std::string body;
    std::string code, secret;
    json::value proof, requestID;
  } cases[] = {
      {"", "C", "S", json::object{}, json::value()},
      {R"({"model":"m"})", "ABCD-1234", "secret", json::object{{"signature", "sig"}}, "req-1"},
      {everyByte + "x", "<&>", "\"\\", json::object{{"a", json::array{1, "<"}}}, 7},
      {std::string(100000, 'a') + "bc", "c", "s", "proof", json::value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    json::value call = json::object{{"body", encoding::base64Encode(c.body)},
                                    {"code", c.code},
                                    {"poll_secret", c.secret},
                                    {"proof", c.proof},
                                    {"request_id", c.requestID}};
    EXPECT_EQ(runtimeCallBody(c.body, c.code, c.secret, c.proof, c.requestID), json::write(call));
  }
}

}  // namespace
}  // namespace quorvex::runtime
