// The controls of the mock provider and of the runtime grant, over HTTP and as lines.
#include <httplib.h>

#include "dev/service/control.h"
#include "dev/service/json_reply.h"

namespace quorvex::service {
namespace {

// Shared by the HTTP endpoint and the "provider-calls" line, so both show the same records.
json::value providerCallsJSON(const service& svc) {
  json::array list;
  for (const providerCall& c : svc.providerCalls()) list.push_back(providerCallJSON(c));
  return json::object{{"calls", std::move(list)}};
}

// Parses text as a control's body with parse and applies it; the error text on failure.
template <class T>
result<> applyControl(std::string_view text, result<T> (*parse)(const json::value&),
                      const std::function<void(T)>& apply) {
  // Each step returns before apply is reached, so a control that fails to parse or decode leaves
  // the service as it was. Empty text is parsed as {} and still goes on to parse.
  auto body = parseControlObject(text);
  if (!body) return fail(body.error());
  auto parsed = parse(*body);
  if (!parsed) return fail(parsed.error());
  apply(std::move(*parsed));
  return {};
}

// The type is named explicitly because a lambda cannot be deduced as a std::function; with T
// given, it converts.
result<> controlProvider(service& svc, std::string_view text) {
  return applyControl<providerControl>(text, providerControlFromJSON,
                                       [&](providerControl c) { svc.controlProvider(c); });
}

result<> controlGrant(service& svc, std::string_view text) {
  return applyControl<grantSettings>(text, grantSettingsFromJSON,
                                     [&](grantSettings g) { svc.setGrantSettings(g); });
}

// Syntax errors and refused values both come back as 400 with the error's text, since applyControl
// folds them into one result.
void answer(httplib::Response& res, const result<>& done) {
  if (!done) return writeJSON(res, 400, json::object{{"error", done.error().text()}});
  writeJSON(res, 200, json::object{});
}

}  // namespace

// The handlers keep a reference to svc, which must live as long as http serves. They run the same
// functions as the control lines, so a change to a control's parsing reaches both.
void addProviderControlEndpoints(httplib::Server& http, service& svc) {
  using req = const httplib::Request&;
  using res = httplib::Response&;
  http.Post("/control/provider", [&svc](req q, res r) { answer(r, controlProvider(svc, q.body)); });
  http.Post("/control/provider/clear", [&svc](req, res r) {
    svc.clearProviderControls();
    // The empty braces make a successful result, so this answers 200 with an empty object.
    answer(r, {});
  });
  http.Get("/control/provider/calls",
           [&svc](req, res r) { writeJSON(r, 200, providerCallsJSON(svc)); });
  http.Post("/control/runtime/grant",
            [&svc](req q, res r) { answer(r, controlGrant(svc, q.body)); });
}

std::optional<std::string> providerControlLine(service& svc, std::string_view word,
                                               std::string_view rest) {
  // Reports success as "ok" alone, because these controls have no value to return.
  auto done = [](const result<>& r) { return r ? "ok" : "error " + r.error().text(); };
  if (word == "provider") return done(controlProvider(svc, rest));
  if (word == "runtime-grant") return done(controlGrant(svc, rest));
  if (word == "clear-provider") {
    svc.clearProviderControls();
    return "ok";
  }
  if (word == "provider-calls") return "ok " + json::write(providerCallsJSON(svc));
  // Tells the caller that the word is not handled here, which is different from a control that
  // failed: that one returns an "error" line.
  return std::nullopt;
}

}  // namespace quorvex::service
