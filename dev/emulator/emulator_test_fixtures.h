// Shared helpers of the emulator tests: JSON literals, signed envelopes and a device with board.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dev/emulator/in_process_board.h"
#include "dev/emulator/tolva.h"
#include "host/common/encoding.h"
#include "host/common/json.h"

namespace quorvex::emulator::testing {

inline json::value parseJson(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? parsed->value : json::value();
}

// A configuration payload as a supplier would sign it.
inline std::string configurationPayload(std::string_view id, std::string_view name) {
  return json::write(json::object{
      {"id", std::string(id)}, {"kind", "configuration"}, {"name", std::string(name)}});
}

// The PACKAGE_IMPORT argument for a payload; the emulator does not check signatures.
inline std::string envelope(std::string_view payload) {
  return json::write(
      json::object{{"payload", encoding::base64Encode(payload)}, {"signature", "3006"}});
}

// A device and the in-process board over it, with helpers that expect success.
class deviceTest : public ::testing::Test {
 protected:
  explicit deviceTest(settings initial = {}) : device(initial), board(device) {}

  json::value ok(std::string_view command) {
    auto reply = board.command(context::background(), command);
    EXPECT_TRUE(reply) << command << ": " << (reply ? "" : reply.error().text());
    return reply ? *reply : json::value();
  }
  std::string failure(std::string_view command) {
    auto reply = board.command(context::background(), command);
    EXPECT_FALSE(reply) << command << " succeeded";
    return reply ? "" : reply.error().text();
  }
  std::string status() { return ok("STATUS").text("status"); }

  tolva device;
  inProcessBoard board;
};

}  // namespace quorvex::emulator::testing
