// The demo console's side of the console frame: its values and its action table.
#include "host/http/security.h"
#include "host/localconsole/console_error.h"
#include "host/localconsole/local_console.h"
#include "host/localconsole/run.h"

namespace quorvex::localconsole {
namespace {

constexpr std::string_view badMethod = "Method not supported.";

// Exactly {"profile_id": string} with no other member; {} and null leave the id empty.
result<std::string> profileID(const json::value& body) {
  std::string id;
  json::recordOptions strict;
  // Strict decoding refuses further members: {"profile_id":"daily","x":1} fails as a whole instead
  // of acting on "daily".
  strict.strict = true;
  if (auto d = json::decodeRecord(body, {json::textField("profile_id", id)}, strict); !d) {
    return fail(d.error());
  }
  return id;
}

using action = http::postAction<std::string>;

}  // namespace

// Each refusal pairs a status with the text the page shows. A GET of an unknown path gets the 405
// of a refused method, while a POST to an unknown path gets 404. The body limit is inclusive: 1024
// bytes pass and 1025 are refused.
http::consoleValues consoleValues() {
  return {
      .cookiePrefix = "quorvex_session_",
      .cookieReplaced = ".:",
      .contentPolicy = http::localConsolePolicy,
      .limits = {},  // the defaults are the demo console's limits
      .bodyLimit = 1024,
      .typeCheck = http::jsonType::mediaType,
      .methodRefused = {405, badMethod},
      .unknownGet = {405, badMethod},
      .csrfRefused = {403, "Session verification failed."},
      .typeRefused = {415, "Request format not supported."},
      .unknownPost = {404, "Action not found."},
      .closeDelay = closeDelay,
      .notice = "Interactive demo: writes only to the specified isolated folder.",
  };
}

http::consoleRoutes localConsole::routes() {
  // The lambdas capture this, so the console must outlive whatever holds these routes. Actions
  // that take no id ignore it, but the body is still decoded by profileID for them.
  std::vector<action> actions = {
      {"/api/select", [this](const std::string& id) { return selectRoute(id); }},
      {"/api/export", [this](const std::string& id) { return startExport(id); }},
      {"/api/demo-confirm", [this](const std::string&) { return demoConfirm(); }},
      {"/api/apply", [this](const std::string&) { return applyPlan(); }},
      {"/api/restore", [this](const std::string&) { return restorePlan(); }},
      {"/api/cancel",
       [this](const std::string&) -> result<> {
         // Cancelling reports no failure of its own, so this answers with the state even when
         // nothing was pending.
         cancelPending();
         return {};
       }},
      {"/api/reconnect", [this](const std::string&) { return reconnect(); }},
  };
  // Closing has its own member instead of a row in the table, because its reply is {"closed":true}
  // and not the state.
  return {
      .state = [this] { return toJSON(snapshot()); },
      .gets = {},
      .posts = http::actionTable<std::string>(profileID, std::move(actions)),
      .errorText = consoleError,
      .close = [this] { close(); },
      .stopping = nullptr,
      .relay = nullptr,
  };
}

}  // namespace quorvex::localconsole
