// The runtime console's action bodies (host/runtime/action_request.h) from any JSON text, read
// as the console frame reads a body. The decoder must agree with a reading of the members
// written out here: it accepts exactly the bodies whose members are all known and of their
// types, and takes the last value of each (a null leaves text and tools as they were and drops
// the file). A kept file decodes as an envelope, as the import relies on, and the record written
// as a body decodes to the same record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "host/common/json.h"
#include "host/runtime/action_request.h"

namespace quorvex::fuzz {
namespace {

using runtime::actionRequest;

bool textOrNull(const json::value& v) { return v.isNull() || v.isString(); }

bool isEnvelope(const json::value& v) {
  if (v.isNull()) return true;
  const json::object* members = v.asObject();
  if (members == nullptr) return false;
  for (const auto& [key, member] : *members) {
    if ((key != "payload" && key != "signature") || !textOrNull(member)) return false;
  }
  return true;
}

bool isToolList(const json::value& v) {
  if (v.isNull()) return true;
  const json::array* items = v.asArray();
  if (items == nullptr) return false;
  for (const json::value& t : *items) {
    if (!t.isString()) return false;
  }
  return true;
}

// The record the body stands for, or nothing where the console must refuse it.
std::optional<actionRequest> expected(const json::value& body) {
  actionRequest a;
  if (body.isNull()) return a;
  const json::object* members = body.asObject();
  if (members == nullptr) return std::nullopt;
  for (const auto& [key, member] : *members) {
    if (key == "profile_id" || key == "package_hash") {
      if (!textOrNull(member)) return std::nullopt;
      if (member.isString())
        (key == "profile_id" ? a.profile_id : a.package_hash) = *member.asString();
    } else if (key == "tools") {
      if (!isToolList(member)) return std::nullopt;
      if (const json::array* items = member.asArray()) {
        std::vector<std::string> tools;
        for (const json::value& t : *items) tools.push_back(*t.asString());
        a.tools = std::move(tools);
      }
    } else if (key == "configuration") {
      if (!isEnvelope(member)) return std::nullopt;
      if (member.isNull()) {
        a.configuration.reset();
      } else {
        a.configuration = member;
      }
    } else {
      return std::nullopt;
    }
  }
  return a;
}

bool same(const actionRequest& a, const actionRequest& b) {
  return a.profile_id == b.profile_id && a.package_hash == b.package_hash && a.tools == b.tools &&
         a.configuration == b.configuration;
}

json::value written(const actionRequest& a) {
  json::object body{{"profile_id", a.profile_id}, {"package_hash", a.package_hash}};
  if (a.tools) {
    json::array tools(a.tools->begin(), a.tools->end());
    body.emplace_back("tools", std::move(tools));
  } else {
    body.emplace_back("tools", json::null_t{});
  }
  body.emplace_back("configuration", a.configuration ? *a.configuration : json::value());
  return body;
}

}  // namespace
}  // namespace quorvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvex;
  using fuzz::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // As the console frame reads an action's body.
  auto parsed = json::parse(text);
  if (!parsed) return 0;
  const std::string body = json::write(parsed->value);
  auto got = runtime::decodeActionRequest(parsed->value);
  auto want = fuzz::expected(parsed->value);
  require(got.has_value() == want.has_value(), "the decoder accepts exactly the well-typed bodies",
          body + (got ? "" : "\n" + got.error().text()));
  if (!got) {
    require(got.error().text().starts_with("json: "), "a refusal is the decoder's own text",
            got.error().text());
    return 0;
  }
  require(fuzz::same(*got, *want), "each member takes its last value", body);
  if (got->configuration) {
    auto e = runtime::decodeEnvelope(*got->configuration);
    require(e.has_value(), "a kept file decodes as an envelope", body);
  }
  auto again = json::parse(json::write(fuzz::written(*got)));
  require(again.has_value(), "the record is written as JSON");
  auto round = runtime::decodeActionRequest(again->value);
  require(round && fuzz::same(*round, *got), "the record written as a body decodes to itself",
          body);
  return 0;
}
