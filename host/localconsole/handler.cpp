// The demo console's request handler: admission in its fixed order, then the page files or
// the JSON actions.
#include <array>
#include <functional>
#include <string_view>

#include "host/http/console_json.h"
#include "host/http/content_type.h"
#include "host/http/cookie.h"
#include "host/http/security.h"
#include "host/http/static_files.h"
#include "host/http/token.h"
#include "host/localconsole/console_error.h"
#include "host/localconsole/local_console.h"

namespace quorvex::localconsole {
namespace {

// In bytes, and the same limit as in consoleValues().
constexpr std::size_t bodyLimit = 1024;

constexpr std::string_view staleSession = "Open the local console again.";
constexpr std::string_view csrfFailed = "Session verification failed.";
constexpr std::string_view notJSON = "Request format not supported.";
constexpr std::string_view invalidRequest = "Invalid request.";
constexpr std::string_view noAction = "Action not found.";
constexpr std::string_view badMethod = "Method not supported.";

// Plain function pointers suffice because the lambdas below capture nothing, which lets the table
// be constexpr; the console is passed in at the call.
struct action {
  std::string_view path;
  result<> (*run)(localConsole& c, const std::string& profileID);
};

// "/api/close" is answered apart: its reply is not the state.
constexpr std::array<action, 7> actions{{
    {"/api/select", [](localConsole& c, const std::string& id) { return c.selectRoute(id); }},
    {"/api/export", [](localConsole& c, const std::string& id) { return c.startExport(id); }},
    {"/api/demo-confirm", [](localConsole& c, const std::string&) { return c.demoConfirm(); }},
    {"/api/apply", [](localConsole& c, const std::string&) { return c.applyPlan(); }},
    {"/api/restore", [](localConsole& c, const std::string&) { return c.restorePlan(); }},
    {"/api/cancel",
     [](localConsole& c, const std::string&) -> result<> {
       c.cancelPending();
       return {};
     }},
    {"/api/reconnect", [](localConsole& c, const std::string&) { return c.reconnect(); }},
}};

void reply(http::response& w, int status, std::string_view error) {
  http::writeConsoleJSON(w, status, http::errorReply(error));
}

// Exactly one JSON value, within the limit, that decodes into {"profile_id": string} with no
// other member; {} and null leave the id empty.
result<std::string> decodeRequest(http::request& r) {
  // The limit applies while reading, before any parsing. servePost answers every failure from here
  // with the same 400, so the page does not learn which check failed.
  auto body = r.readBody(bodyLimit);
  if (!body) return fail(body.error());
  auto parsed = json::parse(*body);
  if (!parsed) return fail(parsed.error());
  std::string id;
  json::recordOptions strict;
  strict.strict = true;
  // The id is written by reference and returned only once the whole record has been accepted.
  if (auto d = json::decodeRecord(parsed->value, {json::textField("profile_id", id)}, strict); !d) {
    return fail(d.error());
  }
  return id;
}

void servePage(localConsole& c, http::request& r, http::response& w) {
  // Methods are compared exactly, so "get" is refused too. The 405 has no body here, unlike the
  // JSON refusals of the API.
  if (r.method() != "GET" && r.method() != "HEAD") {
    w.setStatus(405);
    return;
  }
  // Set before the lookup, so that even a 404 carries the cookie. No cookie is asked for here:
  // loading the page is how a browser gets it.
  http::setSessionCookie(w, c.cookieName(), c.token());
  http::serveFile(r, w, http::webFiles());
}

void servePost(localConsole& c, http::request& r, http::response& w) {
  auto csrf = r.header("X-QUORVEX-CSRF");
  // The header must repeat the token. A browser attaches the cookie by itself, but the header has
  // to be added by a script that has read the token from "/api/bootstrap".
  if (!csrf || !http::tokensEqual(*csrf, c.token())) return reply(w, 403, csrfFailed);
  auto type = r.header("Content-Type");
  if (!type || http::mediaType(*type) != "application/json") return reply(w, 415, notJSON);
  // Decoded before the path is looked at, so a bad body gives 400 even for an unknown action, and
  // cannot close the console.
  auto id = decodeRequest(r);
  if (!id) return reply(w, 400, invalidRequest);

  if (r.path() == "/api/close") {
    c.close();
    return http::writeConsoleJSON(w, 200, json::object{{"closed", true}});
  }
  for (const action& a : actions) {
    if (a.path != r.path()) continue;
    // A failed action is a conflict with the present state, hence 409; the error's own text is
    // replaced by the one from consoleError.
    if (auto done = a.run(c, *id); !done) return reply(w, 409, consoleError(done.error()));
    // The snapshot is taken after the action, so the reply may already show work of a task that
    // the action started.
    return http::writeConsoleJSON(w, 200, toJSON(c.snapshot()));
  }
  reply(w, 404, noAction);
}

void serveAPI(localConsole& c, http::request& r, http::response& w) {
  auto cookie = http::cookieValue(r, c.cookieName());
  // Checked before method and path, so a caller without the token gets the same 403 for known and
  // unknown paths.
  if (!cookie || !http::tokensEqual(*cookie, c.token())) return reply(w, 403, staleSession);
  // Gives the page's script the token for its X-QUORVEX-CSRF header; the cookie with the same
  // value is HttpOnly and cannot be read by scripts.
  if (r.method() == "GET" && r.path() == "/api/bootstrap") {
    return http::writeConsoleJSON(w, 200, json::object{{"csrf", c.token()}});
  }
  if (r.method() == "GET" && r.path() == "/api/state") {
    return http::writeConsoleJSON(w, 200, toJSON(c.snapshot()));
  }
  if (r.method() != "POST") return reply(w, 405, badMethod);
  servePost(c, r, w);
}

}  // namespace

http::handler localConsole::handler() {
  // The security headers are the server's own (serverOptions::headers), set on every reply.
  return [this](http::request& r, http::response& w) {
    // Comes first, so a cross-site request neither receives the cookie nor reaches an action.
    if (!http::sameOrigin(r, host())) return reply(w, 403, http::crossSiteRefusal);
    if (r.path().starts_with("/api/")) return serveAPI(*this, r, w);
    servePage(*this, r, w);
  };
}

}  // namespace quorvex::localconsole
