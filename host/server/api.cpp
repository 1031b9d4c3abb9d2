/*
 * Sends one JSON POST to the server and turns whatever comes back into a JSON object or a
 * classified failure. postContext gathers the status and body through two callbacks and passes
 * them to readReply; a transport failure is classified without reaching it.
 */
#include "host/server/api.h"

namespace quorvex::server {
namespace {

error notBuiltFailure() { return failureError({"SERVER_REJECTED", 0, false}); }

}  // namespace

result<json::value> readReply(int status, std::string_view body) {
  std::optional<json::value> object;
  if (body.size() <= replyLimit) {
    auto parsed = json::parse(body);
    if (parsed && parsed->value.isObject()) object = std::move(parsed->value);
  }
  // The status is judged before the body's shape, so an HTML page sent with a 502 is classified by
  // its status, not as NET_RESPONSE.
  if (status >= 400) return fail(responseFailure(status, object ? object->text("error") : ""));
  if (!object) return fail(failureError({"NET_RESPONSE", 0, true}));
  return std::move(*object);
}

result<json::value> API::postContext(const context::ptr& ctx, std::string_view path,
                                     const json::value& body) const {
  if (!client || !body.isObject()) return fail(notBuiltFailure());
  httpRequest request{
      .url = base + "/api/" + std::string(path),
      .headers = {"Content-Type: application/json"},
      .body = json::write(body),
      .timeout = clock::scaled(requestTimeout),
  };
  int status = 0;
  std::string reply;
  auto onResponse = [&](int s, std::string_view) {
    status = s;
    return true;
  };
  // One byte past the limit is enough to know the reply is too long.
  auto onBody = [&](std::string_view piece) {
    // With 16380 bytes held, a 10-byte piece adds only 5; the size becomes 16385 and the callback
    // returns false.
    reply.append(piece.substr(0, replyLimit + 1 - reply.size()));
    return reply.size() <= replyLimit;
  };
  auto sent = client->post(ctx, request, onResponse, onBody);
  if (!sent) {
    if (sent.error().payload<unbuildable>() != nullptr) return fail(notBuiltFailure());
    return fail(transportFailure(sent.error()));
  }
  return readReply(status, reply);
}

}  // namespace quorvex::server
