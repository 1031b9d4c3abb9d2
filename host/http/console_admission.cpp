// A console's request handling in its fixed order: the cross-site check, then the relay, the
// session gate and the actions under "/api/", or the page files.
#include <algorithm>
#include <string_view>

#include "host/http/console_frame.h"
#include "host/http/console_json.h"
#include "host/http/content_type.h"
#include "host/http/cookie.h"
#include "host/http/security.h"
#include "host/http/static_files.h"
#include "host/http/token.h"

namespace quorvex::http {
namespace {

constexpr std::string_view apiPrefix = "/api/";
constexpr std::string_view relayPrefix = "/v1/";
constexpr std::string_view closePath = "/api/close";
constexpr std::string_view staleSession = "Open the local console again.";
constexpr std::string_view invalidRequest = "Invalid request.";

bool isJSON(jsonType check, std::string_view contentType) {
  if (check == jsonType::prefix) return contentType.starts_with("application/json");
  return mediaType(contentType) == "application/json";
}

// Exactly one JSON value within the limit; the console's decoder then judges its members.
result<json::value> readAction(request& r, std::size_t limit) {
  auto body = r.readBody(limit);
  if (!body) return fail(body.error());
  auto parsed = json::parse(*body);
  if (!parsed) return fail(parsed.error());
  return std::move(parsed->value);
}

}  // namespace

void consoleFrame::refuse(response& w, const refusal& why) {
  if (why.error.empty()) return w.setStatus(why.status);
  writeConsoleJSON(w, why.status, errorReply(why.error));
}

void consoleFrame::admit(request& r, response& w) {
  // The security headers are the server's own (serverOptions::headers), set on every reply.
  if (!sameOrigin(r, host_)) return refuse(w, {403, crossSiteRefusal});
  if (routes_.relay && r.path().starts_with(relayPrefix)) return routes_.relay(r, w);
  if (r.path().starts_with(apiPrefix)) return serveAPI(r, w);
  servePage(r, w);
}

void consoleFrame::servePage(request& r, response& w) {
  if (r.method() != "GET" && r.method() != "HEAD") return w.setStatus(405);
  // On every page file, not only the page itself: any load opens a session.
  setSessionCookie(w, cookieName_, token_);
  serveFile(r, w, webFiles());
}

void consoleFrame::serveAPI(request& r, response& w) {
  // Any cookie of the name may be the session's: one that another server on 127.0.0.1 set with
  // a narrower path comes first, and must not lock the page out.
  const auto cookies = cookieValues(r, cookieName_);
  if (std::ranges::none_of(cookies, [&](const std::string& c) { return tokensEqual(c, token_); })) {
    return refuse(w, {403, staleSession});
  }
  if (r.method() == "GET") {
    if (r.path() == "/api/bootstrap") {
      return writeConsoleJSON(w, 200, json::object{{"csrf", token_}});
    }
    if (r.path() == "/api/state") return writeConsoleJSON(w, 200, routes_.state());
    for (const getRoute& g : routes_.gets) {
      if (g.path == r.path()) return writeConsoleJSON(w, 200, g.answer());
    }
    return refuse(w, values_.unknownGet);
  }
  if (r.method() != "POST") return refuse(w, values_.methodRefused);
  servePost(r, w);
}

void consoleFrame::servePost(request& r, response& w) {
  auto csrf = r.header("X-QUORVEX-CSRF");
  if (!csrf || !tokensEqual(*csrf, token_)) return refuse(w, values_.csrfRefused);
  auto type = r.header("Content-Type");
  if (!type || !isJSON(values_.typeCheck, *type)) return refuse(w, values_.typeRefused);
  auto body = readAction(r, values_.bodyLimit);
  postOutcome done = body ? routes_.posts(r.path(), *body) : postOutcome{postOutcome::invalidBody};
  if (done.what == postOutcome::invalidBody) return refuse(w, {400, invalidRequest});
  if (r.path() == closePath) return closeConsole(w);
  if (done.what == postOutcome::noAction) return refuse(w, values_.unknownPost);
  if (!done.outcome) {
    return writeConsoleJSON(w, 409, errorReply(routes_.errorText(done.outcome.error())));
  }
  writeConsoleJSON(w, 200, routes_.state());
}

void consoleFrame::closeConsole(response& w) {
  if (routes_.close) routes_.close();
  writeConsoleJSON(w, 200, json::object{{"closed", true}});
  // Later, and on a task of its own, so that the reply goes out first.
  tasks_.spawn([this](const context::ptr& ctx) {
    if (ctx->sleepFor(clock::scaled(values_.closeDelay))) stop();
  });
}

}  // namespace quorvex::http
