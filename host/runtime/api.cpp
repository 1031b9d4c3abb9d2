// The runtime console's side of the console frame: its values, its requests and its actions.
#include "host/http/security.h"
#include "host/runtime/action_request.h"
#include "host/runtime/authorization_flow.h"
#include "host/runtime/configuration_actions.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/runtime_console.h"
#include "host/runtime/tool_actions.h"

namespace quorvex::runtime {
namespace {

// These two empty answers cover a wrong method, a missing CSRF token, a wrong content type and an
// unknown path. The three causes of a 403 look alike to the caller, which learns only the status.
constexpr http::refusal emptyForbidden{403, ""};
constexpr http::refusal emptyNotFound{404, ""};

}  // namespace

// api_test.cpp pins these four durations, so a change here needs the same change there.
http::limits consoleLimits() {
  http::limits l;
  l.headerRead = 5s;
  l.requestRead = 15s;
  l.responseWrite = 60s;
  l.idle = 30s;
  return l;
}

http::consoleValues runtimeValues() {
  return {
      .cookiePrefix = "quorvex_runtime_",
      .cookieReplaced = ":",
      .contentPolicy = http::runtimeConsolePolicy,
      .limits = consoleLimits(),
      .bodyLimit = actionBodyLimit,
      .typeCheck = http::jsonType::prefix,
      .methodRefused = emptyForbidden,
      .unknownGet = emptyNotFound,
      .csrfRefused = emptyForbidden,
      .typeRefused = emptyForbidden,
      .unknownPost = emptyNotFound,
      .closeDelay = clock::duration::zero(),
      .notice =
          "Keep the Tolva connected and ACTIVE. Closing this browser page keeps the "
          "connection running.",
  };
}

namespace {

// The page's actions, each given to the console's part that owns it.
std::vector<http::postAction<actionRequest>> actions(runtimeConsole& c) {
  // Keeps a copy of f and converts what it returns to result<>, so that the table's entries have
  // one signature.
  auto done = [](auto&& f) { return [f](const actionRequest& a) -> result<> { return f(a); }; };
  // Shared by stop and cancel. It reports success whether or not there was a connection to end.
  auto stopped = [&c](const actionRequest&) -> result<> {
    c.ending().stop();
    return {};
  };
  return {
      {"/api/authorize",
       done([&c](const actionRequest&) { return c.authorization().authorizeFromPage(); })},
      {"/api/reconnect", done([&c](const actionRequest&) { return c.devices().connect(); })},
      {"/api/select", done([&c](const actionRequest& a) {
         return c.configurations().selectConfiguration(a.profile_id);
       })},
      {"/api/import", done([&c](const actionRequest& a) -> result<> {
         // Reached with a body such as {"configuration":null}, which decodes well but carries no
         // file; the page then gets a 409 with this text.
         if (!a.configuration) return fail("Choose a signed .quorvex file.");
         auto e = decodeEnvelope(*a.configuration);
         return c.configurations().importConfiguration(e->payload, e->signature);
       })},
      {"/api/remove", done([&c](const actionRequest& a) {
         return c.configurations().removeConfiguration(a.profile_id, a.package_hash);
       })},
      {"/api/tools", done([&c](const actionRequest& a) {
         return c.tools().saveTools(a.profile_id, a.package_hash, a.tools);
       })},
      {"/api/apply",
       done([&c](const actionRequest& a) { return c.tools().applyConnectionForTools(a.tools); })},
      {"/api/restore", done([&c](const actionRequest&) { return c.tools().restoreConnection(); })},
      {"/api/stop", stopped},
      {"/api/cancel", stopped},
      {"/api/close", done([](const actionRequest&) -> result<> { return {}; })},
      {"/api/disable-auto-start",
       done([&c](const actionRequest&) { return c.disableAutoStart(); })},
  };
}

}  // namespace

// The callbacks hold c by reference and run while requests are served, so the console must outlive
// the frame that takes these routes. The /api/close action itself does nothing but succeed: ending
// the connection is left to the close callback, and the orderly end of the console to stopping.
http::consoleRoutes runtimeRoutes(runtimeConsole& c) {
  return {
      .state = [&c] { return toJSON(c.snapshot()); },
      .gets = {{"/api/identity", [&c] { return c.devices().identity(); }},
               {"/api/activity", [&c] { return c.activity(); }}},
      .posts = http::actionTable<actionRequest>(decodeActionRequest, actions(c)),
      .errorText = runtimeError,
      .close = [&c] { c.ending().stop(); },
      .stopping = [&c] { c.ending().beginClosing(); },
      .relay = [&c](http::request& r, http::response& w) { c.modelRequest(r, w); },
  };
}

}  // namespace quorvex::runtime
