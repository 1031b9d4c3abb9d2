/*
 * Turns the parsed JSON body of an action into a typed record and refuses members it does not
 * know. decodeRecord hands each member to its reader, which fills a local record; after an error
 * that record is discarded, so a caller gets a whole request or a failure.
 */
#include "host/runtime/action_request.h"

#include <vector>

namespace quorvex::runtime {
namespace {

result<> decodeTools(const json::value& v, toolList& target) {
  if (v.isNull()) return {};
  const json::array* list = v.asArray();
  if (list == nullptr) return fail("json: cannot unmarshal into field tools");
  std::vector<std::string> tools;
  for (const json::value& t : *list) {
    if (!t.isString()) return fail("json: cannot unmarshal into field tools");
    tools.push_back(*t.asString());
  }
  // Assigned after all elements have passed, so a bad one leaves the target untouched. An empty
  // array becomes a present, empty list, whereas null sets nothing.
  target = std::move(tools);
  return {};
}

}  // namespace

result<envelope> decodeEnvelope(const json::value& v) {
  envelope e;
  json::recordOptions strict{.strict = true};
  if (auto d = json::decodeRecord(
          v, {json::textField("payload", e.payload), json::textField("signature", e.signature)},
          strict);
      !d) {
    return fail(d.error());
  }
  return e;
}

result<actionRequest> decodeActionRequest(const json::value& body) {
  actionRequest a;
  json::recordOptions strict{.strict = true};
  auto d =
      json::decodeRecord(body,
                         {json::textField("profile_id", a.profile_id),
                          {"configuration",
                           [&a](const json::value& v) -> result<> {
                             // Clears a file set by an earlier member of the same name.
                             if (v.isNull()) {
                               a.configuration.reset();
                               return {};
                             }
                             // Decoded just as a check; the JSON value is kept as it was sent.
                             if (auto e = decodeEnvelope(v); !e) return fail(e.error());
                             a.configuration = v;
                             return {};
                           }},
                          {"tools", [&a](const json::value& v) { return decodeTools(v, a.tools); }},
                          json::textField("package_hash", a.package_hash)},
                         strict);
  if (!d) return fail(d.error());
  return a;
}

}  // namespace quorvex::runtime
