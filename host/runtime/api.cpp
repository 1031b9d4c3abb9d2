// The runtime console's side of the console frame: its values, its requests and its actions.
#include "host/http/security.h"
#include "host/runtime/action_request.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

constexpr http::refusal emptyForbidden{403, ""};
constexpr http::refusal emptyNotFound{404, ""};

}  // namespace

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

http::consoleRoutes runtimeConsole::routes() {
  using action = http::postAction<actionRequest>;
  auto done = [](auto&& f) { return [f](const actionRequest& a) -> result<> { return f(a); }; };
  std::vector<action> actions = {
      {"/api/authorize", done([this](const actionRequest&) { return authorizeFromPage(); })},
      {"/api/reconnect", done([this](const actionRequest&) { return connect(); })},
      {"/api/select",
       done([this](const actionRequest& a) { return selectConfiguration(a.profile_id); })},
      {"/api/import", done([this](const actionRequest& a) -> result<> {
         if (!a.configuration) return fail("Choose a signed .quorvex file.");
         auto e = decodeEnvelope(*a.configuration);
         return importConfiguration(e->payload, e->signature);
       })},
      {"/api/remove", done([this](const actionRequest& a) {
         return removeConfiguration(a.profile_id, a.package_hash);
       })},
      {"/api/tools", done([this](const actionRequest& a) {
         return saveTools(a.profile_id, a.package_hash, a.tools);
       })},
      {"/api/apply",
       done([this](const actionRequest& a) { return applyConnectionForTools(a.tools); })},
      {"/api/restore", done([this](const actionRequest&) { return restoreConnection(); })},
      {"/api/stop", done([this](const actionRequest&) -> result<> {
         stop();
         return {};
       })},
      {"/api/cancel", done([this](const actionRequest&) -> result<> {
         stop();
         return {};
       })},
      {"/api/close", done([](const actionRequest&) -> result<> { return {}; })},
      {"/api/disable-auto-start",
       done([this](const actionRequest&) { return disableAutoStart(); })},
  };
  return {
      .state = [this] { return toJSON(snapshot()); },
      .gets = {{"/api/identity",
                [this] {
                  std::lock_guard lock(mu);
                  return json::value(
                      json::object{{"device_id", state_.device_id}, {"public_key", publicKey_}});
                }},
               {"/api/activity", [this] { return activity(); }}},
      .posts = http::actionTable<actionRequest>(decodeActionRequest, std::move(actions)),
      .errorText = runtimeError,
      .close = [this] { stop(); },
      .stopping = [this] { beginClosing(); },
      .relay = [this](http::request& r, http::response& w) { modelRequest(r, w); },
  };
}

}  // namespace quorvex::runtime
