// The model relay's door: the checks that every request under "/v1/" passes before a session
// may carry it.
#include "host/http/token.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

void refuse(http::response& w, int status, std::string_view text) {
  w.setStatus(status);
  w.setBody(std::string(text) + "\n", "text/plain; charset=utf-8");
}

constexpr std::string_view bearer = "Bearer ";

}  // namespace

bool runtimeConsole::presentsToken(const http::request& r) const {
  if (auto auth = r.header("Authorization");
      auth && auth->starts_with(bearer) &&
      http::tokensEqual(auth->substr(bearer.size()), proxyToken_)) {
    return true;
  }
  auto key = r.header("x-api-key");
  return key && http::tokensEqual(*key, proxyToken_);
}

void runtimeConsole::modelRequest(http::request& r, http::response& w) {
  if (r.method() != "POST") return refuse(w, 405, "POST required");
  if (!presentsToken(r)) return refuse(w, 401, "Local connection credential required");
  auto body = r.readBody(relayBodyLimit);
  if (!body) return refuse(w, 413, "Request too large");
  context::ptr live;
  bool active = false;
  {
    std::lock_guard lock(mu);
    live = live_;
    active = state_.active;
  }
  if (!active || live->done()) return refuse(w, 403, "Connect and authorize your Tolva");
  // A session cannot become ACTIVE in this build, so nothing passes further yet.
  refuse(w, 403, "Connect and authorize your Tolva");
}

}  // namespace quorvex::runtime
