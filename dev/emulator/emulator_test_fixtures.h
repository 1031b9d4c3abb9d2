// Shared helpers of the emulator tests: JSON literals, signed envelopes and a device with board.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "dev/emulator/device_key.h"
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

// The key that signs the tests' configurations; deviceTest's device trusts it.
inline const deviceKey& testSigner() {
  static const std::unique_ptr<deviceKey> key = [] {
    auto generated = deviceKey::generate();
    if (!generated) std::abort();
    return std::move(*generated);
  }();
  return *key;
}

// A configuration payload as a supplier would sign it, for the development gateway.
inline std::string configurationPayload(std::string_view id, std::string_view name,
                                        std::string_view target = "codex") {
  return json::write(json::value::record({{"kind", "configuration"},
                                          {"schema", 1},
                                          {"id", std::string(id)},
                                          {"revision", 1},
                                          {"name", std::string(name)},
                                          {"target_cli", std::string(target)},
                                          {"model", "gpt-5-codex"},
                                          {"gateway", "http://127.0.0.1:18790"}}));
}

// The signed file (PACKAGE_IMPORT argument) of a payload, signed by key.
inline std::string envelope(std::string_view payload, const deviceKey& key = testSigner()) {
  return json::write(json::object{{"payload", encoding::base64Encode(payload)},
                                  {"signature", encoding::hexEncode(key.sign(payload).value())}});
}

// A device and the in-process board over it, with helpers that expect success.
class deviceTest : public ::testing::Test {
 protected:
  explicit deviceTest(settings initial = {})
      : device(trusting(std::move(initial))), board(device) {}

  static settings trusting(settings initial) {
    initial.trustKey = testSigner().publicPem();
    return initial;
  }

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
