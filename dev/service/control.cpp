#include "dev/service/control.h"

#include <fmt/format.h>
#include <httplib.h>

#include "dev/service/json_reply.h"
#include "dev/service/service_state.h"
#include "host/common/encoding.h"

namespace quorvex::service {
namespace {

json::value pairingJSON(const pairing& p) {
  return json::object{{"code", p.code},   {"device_id", p.deviceId},
                      {"nonce", p.nonce}, {"status", p.status},
                      {"grant", p.grant}, {"verification_code", p.verificationCode}};
}

json::value runtimeJSON(const runtimeSession& r) {
  return json::object{{"code", r.code}, {"status", r.status}, {"attestation", r.attestation}};
}

// Serves both GET /control/state and the "state" line, so a field added here shows up in both.
json::value stateJSON(const service& svc) {
  json::array list;
  for (const pairing& p : svc.pairings()) list.push_back(pairingJSON(p));
  json::array runtime;
  for (const runtimeSession& r : svc.runtimeSessions()) runtime.push_back(runtimeJSON(r));
  return json::object{{"base", svc.base()},
                      {"pairings", std::move(list)},
                      {"runtime_sessions", std::move(runtime)}};
}

// The control words that move a runtime session on, and the status each gives.
struct runtimeControl {
  std::string_view word;  // "approve" in /control/runtime/approve and runtime-approve
  std::string_view status;
};
// Both the HTTP routes and the stdin words are made from this table, so a new row adds a control
// to each of them.
constexpr runtimeControl runtimeControls[] = {
    {"approve", "approved"}, {"activate", "active"}, {"end", "ended"}};

json::value callsJSON(const service& svc) {
  json::array list;
  for (const call& c : svc.calls())
    list.push_back(json::object{{"path", c.path}, {"body", c.body}});
  return json::object{{"calls", std::move(list)}};
}

// {"code": optional, "grant": optional (null: claim answers without a grant)}
result<std::string> approveFrom(service& svc, const json::value& body) {
  // Keeps two cases apart: without "grant" the optional stays empty, while "grant": null gives an
  // optional that holds a JSON null. Merging them would lose the way to ask for a claim without a
  // grant.
  std::optional<json::value> grant;
  if (const json::value* g = body.find("grant")) grant = *g;
  return svc.approve(body.text("code"), grant);
}

std::string escapeHTML(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The page the phone opens from the QR code: one button that approves with the default grant.
std::string phonePage(const std::optional<pairing>& p, std::string_view code) {
  if (!p) return "<!doctype html><title>QUORVEX pairing</title><p>Unknown pairing code.</p>";
  // Used inside the form's action, so that the button posts to the approve route of the same code.
  std::string c = escapeHTML(code);
  return fmt::format(
      "<!doctype html><title>QUORVEX pairing</title><h1>Pair Tolva {}</h1>"
      "<p>Verification code: <b>{}</b></p><p>Status: {}</p>"
      "<form method=post action=\"/p/{}/approve\"><button>Approve</button></form>",
      escapeHTML(p->deviceId), escapeHTML(p->verificationCode), escapeHTML(p->status), c);
}

// What the session asks for, as the device attested it at its start: the payload's members
// (the service does not check its signature), the device's id beside it when the payload has
// none. Only members that are there are listed, each as a label and the escaped text.
std::string attestedFacts(const json::value& attestation) {
  json::value payload;
  if (auto decoded = encoding::base64Decode(attestation.text("payload"))) {
    if (auto parsed = json::parse(*decoded); parsed && parsed->value.isObject()) {
      payload = std::move(parsed->value);
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> rows[] = {
      {"Tolva", "device_id"},
      {"Configuration", "package_id"},
      {"Configuration hash", "package_hash"},
      {"Computer", "host_id"},
      {"Connection", "connection_id"},
  };
  std::string list;
  for (const auto& [label, member] : rows) {
    std::string value = payload.text(member);
    if (value.empty()) value = attestation.text(member);
    if (!value.empty()) list += fmt::format("<dt>{}<dd>{}", label, escapeHTML(value));
  }
  if (list.empty()) return "<p>The session names no device or configuration.</p>";
  return "<dl>" + list + "</dl>";
}

// The page the phone opens to authorize a runtime session: what it asks for, then Approve and
// Deny while it waits for the phone; once decided or ended, only what became of it.
std::string runtimePage(const std::optional<runtimeSession>& r, std::string_view code) {
  if (!r) return "<!doctype html><title>QUORVEX session</title><p>Unknown session code.</p>";
  std::string c = escapeHTML(code);
  std::string decision;
  if (r->status == "pending") {
    decision = fmt::format(
        "<form method=post action=\"/r/{0}/approve\"><button>Approve</button> "
        "<button formaction=\"/r/{0}/deny\">Deny</button></form>",
        c);
  } else if (approved(*r)) {
    decision = "<p>Approved. Return to your computer.</p>";
  } else if (r->status == "ended") {
    decision = "<p>This session has ended. Nothing is left to approve.</p>";
  }
  return fmt::format(
      "<!doctype html><meta charset=utf-8><title>QUORVEX session</title>"
      "<h1>Authorize session {}</h1>{}<p>Status: {}</p>{}",
      c, attestedFacts(r->attestation), escapeHTML(r->status), decision);
}

// The answer to the phone's Approve or Deny: 409 when the session had moved on.
void phoneAnswer(httplib::Response& res, const result<std::string>& done, std::string_view text) {
  res.status = done ? 200 : 409;
  std::string shown = done ? std::string(text) : escapeHTML(done.error().text());
  res.set_content("<!doctype html><title>QUORVEX session</title><p>" + shown + "</p>", "text/html");
}

void addPhonePage(httplib::Server& http, service& svc) {
  http.Get(R"(/r/([A-Za-z0-9]+))", [&svc](const httplib::Request& req, httplib::Response& res) {
    std::string code = req.matches[1];
    res.set_content(runtimePage(svc.findRuntimeSession(code), code), "text/html");
  });
  http.Post(R"(/r/([A-Za-z0-9]+)/approve)",
            [&svc](const httplib::Request& req, httplib::Response& res) {
              phoneAnswer(res, svc.setRuntimeStatus(req.matches[1].str(), "approved"),
                          "Approved. Return to your computer.");
            });
  http.Post(R"(/r/([A-Za-z0-9]+)/deny)",
            [&svc](const httplib::Request& req, httplib::Response& res) {
              phoneAnswer(res, svc.denyRuntime(req.matches[1].str()),
                          "Denied. The session has ended; your computer will say so.");
            });
  http.Get(R"(/p/([A-Za-z0-9]+))", [&svc](const httplib::Request& req, httplib::Response& res) {
    std::string code = req.matches[1];
    res.set_content(phonePage(svc.findPairing(code), code), "text/html");
  });
  http.Post(
      R"(/p/([A-Za-z0-9]+)/approve)", [&svc](const httplib::Request& req, httplib::Response& res) {
        std::string code = req.matches[1];
        auto approved = svc.approve(code);
        std::string text =
            approved ? "Approved. Return to your computer." : escapeHTML(approved.error().text());
        res.set_content("<!doctype html><title>QUORVEX pairing</title><p>" + text + "</p>",
                        "text/html");
      });
}

}  // namespace

void addControlEndpoints(httplib::Server& http, service& svc) {
  using req = const httplib::Request&;
  using res = httplib::Response&;
  http.Get("/control/state", [&svc](req, res r) { writeJSON(r, 200, stateJSON(svc)); });
  http.Get("/control/calls", [&svc](req, res r) { writeJSON(r, 200, callsJSON(svc)); });
  http.Post("/control/calls/clear", [&svc](req, res r) {
    svc.clearCalls();
    writeJSON(r, 200, json::object{});
  });
  http.Post("/control/faults/clear", [&svc](req, res r) {
    svc.clearFaults();
    writeJSON(r, 200, json::object{});
  });
  http.Post("/control/approve", [&svc](req q, res r) {
    auto body = parseControlObject(q.body);
    // A body that fails to parse is turned into a failed code, so one branch below answers both
    // kinds of error. A body of "[]" thus gives 409 with "a JSON object is required", just as a
    // refused approval gives 409 with its own text.
    auto code = body ? approveFrom(svc, *body) : result<std::string>(fail(body.error()));
    if (!code) return writeJSON(r, 409, json::object{{"error", code.error().text()}});
    writeJSON(r, 200, json::object{{"code", *code}});
  });
  for (const runtimeControl& c : runtimeControls) {
    // The row is copied into the handler, which runs long after the loop has ended. Its string
    // views point at literals, so they stay valid.
    http.Post("/control/runtime/" + std::string(c.word), [&svc, c](req q, res r) {
      auto body = parseControlObject(q.body);
      auto code = body ? svc.setRuntimeStatus(body->text("code"), c.status)
                       : result<std::string>(fail(body.error()));
      if (!code) return writeJSON(r, 409, json::object{{"error", code.error().text()}});
      writeJSON(r, 200, json::object{{"code", *code}});
    });
  }
  http.Post("/control/fault", [&svc](req q, res r) {
    auto body = parseControlObject(q.body);
    auto f = body ? faultFromJSON(*body) : result<fault>(fail(body.error()));
    // A bad fault description gets 400, where the approve and runtime controls above answer 409.
    if (!f) return writeJSON(r, 400, json::object{{"error", f.error().text()}});
    svc.inject(std::move(*f));
    writeJSON(r, 200, json::object{});
  });
  addPhonePage(http, svc);
  addProviderControlEndpoints(http, svc);
}

// Splits only at the first space, so JSON with spaces in it stays whole in rest: "approve AB12"
// gives "approve" and "AB12". A line without a space is all word, with an empty rest.
std::string controlLine(service& svc, std::string_view line) {
  auto space = line.find(' ');
  std::string_view word = line.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
  // An empty success text gives a bare "ok", without a trailing space.
  auto answer = [](const result<std::string>& r) {
    return r ? (r->empty() ? "ok" : "ok " + *r) : "error " + r.error().text();
  };
  if (word == "approve") {
    // Accepts three forms: nothing, a plain code or a JSON object. Each is brought to the object
    // that the HTTP control takes, so approveFrom serves them all. The brace must directly follow
    // the first space to be read as JSON.
    json::value body = json::object{};
    if (rest.starts_with('{')) {
      auto parsed = parseControlObject(rest);
      if (!parsed) return answer(fail(parsed.error()));
      body = std::move(*parsed);
    } else if (!rest.empty()) {
      body.set("code", std::string(rest));
    }
    return answer(approveFrom(svc, body));
  }
  // Here the whole rest is the code, as in "runtime-approve AB12"; unlike the HTTP form it is not
  // parsed as JSON.
  for (const runtimeControl& c : runtimeControls) {
    if (word == "runtime-" + std::string(c.word))
      return answer(svc.setRuntimeStatus(rest, c.status));
  }
  if (word == "fault") {
    auto body = parseControlObject(rest);
    auto f = body ? faultFromJSON(*body) : result<fault>(fail(body.error()));
    if (!f) return answer(fail(f.error()));
    svc.inject(std::move(*f));
    return "ok";
  }
  if (word == "clear-faults") {
    svc.clearFaults();
    return "ok";
  }
  if (word == "state") return "ok " + json::write(stateJSON(svc));
  if (word == "calls") return "ok " + json::write(callsJSON(svc));
  if (word == "clear-calls") {
    svc.clearCalls();
    return "ok";
  }
  // Asked after the words above, so those win over a provider word of the same name. An empty
  // optional means the word is not a provider's either, and the line ends as unknown.
  if (auto answered = providerControlLine(svc, word, rest)) return *answered;
  return "error unknown control " + std::string(word);
}

// Empty text counts as {} so that a control can be posted without a body. Valid JSON of another
// kind, such as null or a number, is refused, which lets callers look up members without checking
// the type again.
result<json::value> parseControlObject(std::string_view text) {
  if (text.empty()) return json::value(json::object{});
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->value.isObject()) return fail("a JSON object is required");
  return std::move(parsed->value);
}

result<fault> faultFromJSON(const json::value& v) {
  fault f;
  double times = 1, delayMs = 0, status = 0;
  auto decoded = json::decodeRecord(
      v,
      {json::textField("path", f.path), json::numberField("times", times),
       json::numberField("delay_ms", delayMs), json::textField("location", f.location),
       json::numberField("status", status), json::textField("error", f.error),
       json::textField("body", f.body)},
      {.strict = true});
  if (!decoded) return fail(decoded.error());
  if (times < 0 || delayMs < 0 || (status != 0 && (status < 100 || status > 599))) {
    return fail("fault: times, delay_ms or status out of range");
  }
  static constexpr std::string_view bodies[] = {"", "oversize", "text", "null", "array", "drop"};
  if (std::ranges::find(bodies, f.body) == std::end(bodies)) {
    return fail("fault: body must be oversize, text, null, array or drop");
  }
  f.times = int(times);
  f.delay = std::chrono::milliseconds(static_cast<long long>(delayMs));
  f.status = int(status);
  return f;
}

}  // namespace quorvex::service
