// The model relay: a tool's request, checked, bound to a fresh proof from the device and
// forwarded to the service, whose reply streams back to the tool piece by piece.
#include "host/runtime/model_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "host/http/token.h"
#include "host/runtime/activity.h"
#include "host/runtime/console_values.h"
#include "host/runtime/relay_call.h"
#include "host/runtime/relay_check.h"
#include "host/settings/files.h"

namespace quorvex::runtime {
namespace {

void refuse(http::response& w, int status, std::string_view text) {
  w.setStatus(status);
  w.setBody(std::string(text) + "\n", "text/plain; charset=utf-8");
}

constexpr std::string_view bearer = "Bearer ";
constexpr const char* modelRequired = "Selected configuration model required";
constexpr const char* proofUnavailable = "Tolva proof unavailable. Requests are blocked.";
constexpr const char* callRejected = "Authorization rejected. Scan again.";

// Whether poll's report on the tool's socket means that the tool has gone. A tool that sends
// more bytes (a pipelined request) is simply no longer watched: fd becomes -1.
bool toolHungUp(int& fd, short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
#ifdef POLLRDHUP
  if ((revents & POLLRDHUP) != 0) return true;
#endif
  if ((revents & POLLIN) == 0) return false;
  char c = 0;
  ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
  if (n < 0) return true;
  fd = -1;
  return false;
}

}  // namespace

modelRelay::modelRelay(std::string proxyToken, server::API api, deviceLink& link, console c)
    : proxyToken_(std::move(proxyToken)),
      api_(std::move(api)),
      relayClient_(std::make_shared<server::httpClient>()),
      link_(link),
      console_(std::move(c)) {}

bool modelRelay::presentsToken(const http::request& r) const {
  if (auto auth = r.header("Authorization");
      auth && auth->starts_with(bearer) &&
      http::tokensEqual(auth->substr(bearer.size()), proxyToken_)) {
    return true;
  }
  auto key = r.header("x-api-key");
  return key && http::tokensEqual(*key, proxyToken_);
}

void modelRelay::modelRequest(http::request& r, http::response& w) {
  // A request that has not shown the token is counted, never listed: what it says is anyone's.
  if (r.method() != "POST") {
    activity_.countUnlisted();
    return refuse(w, 405, "POST required");
  }
  if (!presentsToken(r)) {
    activity_.countUnlisted();
    return refuse(w, 401, "Local connection credential required");
  }
  auto body = r.readBody(relayBodyLimit);
  auto trace = std::make_shared<relayTrace>(activity_, r.path(), body ? body->size() : 0);
  auto refuseTraced = [&](int status, std::string_view text) {
    trace->refused(status);
    refuse(w, status, text);
  };
  if (!body) return refuseTraced(413, "Request too large");
  const relayView v = console_.view();
  if (!v.active || v.live->done()) return refuseTraced(403, "Connect and authorize your Tolva");
  if (v.retrying) {
    return refuseTraced(503,
                        "QUORVEX is reconnecting to the authorization server. Try again shortly.");
  }
  modelCheck model = checkModel(r.path(), v.selected, *body);
  if (model.sent) trace->setModel(*model.sent);
  if (!model.routed) return refuseTraced(400, modelRequired);
  relayChecked(v, r.path(), *body, w, std::move(trace));
}

void modelRelay::relayChecked(const relayView& v, const std::string& path, const std::string& body,
                              http::response& w, std::shared_ptr<relayTrace> trace) {
  auto refuseTraced = [&](int status, std::string_view text) {
    trace->refused(status);
    refuse(w, status, text);
  };
  auto challenge = api_.postContext(console_.stopped, "runtime/challenge",
                                    json::object{{"body_hash", settings::digest(body)},
                                                 {"code", v.code},
                                                 {"path", path},
                                                 {"poll_secret", v.secret}});
  if (!challenge) {
    if (server::retryable(challenge.error())) {
      return refuseTraced(503,
                          "Authorization service temporarily unreachable. Check QUORVEX console.");
    }
    return refuseTraced(403, "Runtime authorization rejected. Check QUORVEX console.");
  }
  auto proof = proveRequest(v, challenge->find("challenge"));
  if (!proof && proof.error() == proofFailure::noDevice) {
    return refuseTraced(403, "Tolva disconnected");
  }
  if (!proof) {
    console_.invalidate(v.live, proofUnavailable);
    return refuseTraced(403, "Live Tolva proof required");
  }
  const json::value* requestID = challenge->find("request_id");
  relayCall(v,
            runtimeCallBody(body, v.code, v.secret, *proof,
                            requestID != nullptr ? *requestID : json::value()),
            w, std::move(trace));
}

std::expected<json::value, modelRelay::proofFailure> modelRelay::proveRequest(
    const relayView& v, const json::value* challenge) {
  // The link is held for this one exchange: challenges and calls of other requests overlap.
  std::lock_guard link(link_.serialMu);
  if (!link_.attached() || v.live->done()) return std::unexpected(proofFailure::noDevice);
  auto proof =
      link_.command(console_.stopped,
                    device::cmd::sessionProve(challenge != nullptr ? *challenge : json::value()));
  if (!proof || v.live->done()) return std::unexpected(proofFailure::noProof);
  return std::move(*proof);
}

namespace {

// Why a call that did not end whole ended, as far as its contexts tell.
relayEnd cutShort(const context::ptr& live, const context::ptr& limit) {
  if (live->done()) return relayEnd::cut;
  if (limit->done()) return relayEnd::limit;
  return relayEnd::failed;
}

// The end of a call that gave no reply's head: the tool went away first, the request could not
// be built, or the service did not answer.
void endUnanswered(const result<std::optional<server::exchange::head>>& head, relayTrace& trace,
                   http::response& w, const context::ptr& live, const context::ptr& limit) {
  if (head) {
    trace.ended(relayEnd::hungUp);
    return w.closeConnection();
  }
  if (head.error().payload<server::unbuildable>() != nullptr) {
    trace.refused(500);
    return refuse(w, 500, "Request failed");
  }
  trace.answered(502);
  trace.ended(cutShort(live, limit));
  return refuse(w, 502, "Connection ended or provider unavailable");
}

// The reply's body passed on to the tool piece by piece; whole, the call ends as whole says.
void passBody(server::exchange& reply, int client, http::streamWriter& out, relayTrace& trace,
              relayEnd whole, const context::ptr& live, const context::ptr& limit) {
  auto passed = reply.pumpBody(client, toolHungUp, [&out, &trace](std::string_view piece) {
    trace.piece(piece);
    return out.write(piece);
  });
  if (passed && *passed) return trace.ended(whole);
  // Cut short: the tool went away, or the reply broke off (the tool sees it unfinished).
  out.abort();
  trace.ended(passed ? relayEnd::hungUp : cutShort(live, limit));
}

}  // namespace

void modelRelay::relayCall(const relayView& v, std::string call, http::response& w,
                           std::shared_ptr<relayTrace> trace) {
  // The call ends with the tool's connection, with the session, or at its own deadline.
  auto tool = context::withCancel(console_.stopped);
  auto limit = context::withTimeout(tool, clock::scaled(callLimit));
  auto ctx = context::joined(limit, v.live);
  // One thread carries the call: this connection's, which waits on the service and on the tool
  // at once, first for the reply's head, then piece by piece for its body.
  auto started =
      relayClient_->begin(ctx, server::httpRequest{.url = api_.base + "/api/runtime/call",
                                                   .headers = {"Content-Type: application/json"},
                                                   .body = std::move(call),
                                                   .timeout = std::nullopt,
                                                   .once = true});
  const int client = w.clientSocket();
  auto head = started ? (*started)->awaitHead(client, toolHungUp)
                      : result<std::optional<server::exchange::head>>(fail(started.error()));
  if (!head || !*head) {
    tool->cancel();
    return endUnanswered(head, *trace, w, v.live, limit);
  }
  passReply({.live = v.live, .tool = tool, .limit = limit}, std::move(*started), **head, w,
            std::move(trace));
}

void modelRelay::passReply(const callContexts& call, std::unique_ptr<server::exchange> started,
                           const server::exchange::head& head, http::response& w,
                           std::shared_ptr<relayTrace> trace) {
  trace->answered(head.status, head.contentType);
  w.setStatus(head.status);
  w.setHeader("Cache-Control", "no-store");
  const bool rejected = head.status == 403;
  // A refused call ends its session. The end cancels the call itself, so it comes once the
  // refusal has been passed on, before the tool can have read its last byte.
  auto endSession = [this, live = call.live, once = std::make_shared<std::once_flag>(), rejected] {
    if (rejected) std::call_once(*once, [&] { console_.invalidate(live, callRejected); });
  };
  // Whatever becomes of the response (its headers may never be sent), the call ends with it.
  std::shared_ptr<server::exchange> reply(std::move(started));
  auto release = std::shared_ptr<void>(nullptr, [tool = call.tool, endSession](void*) {
    tool->cancel();
    endSession();
  });
  // The body, on the response's own writer, once the headers are out.
  w.stream(head.contentType, [reply, release, client = w.clientSocket(), endSession, trace,
                              rejected, call](http::streamWriter& out) {
    passBody(*reply, client, out, *trace, rejected ? relayEnd::refused : relayEnd::completed,
             call.live, call.limit);
    endSession();
  });
}

}  // namespace quorvex::runtime
