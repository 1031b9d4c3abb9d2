// The pairing and authorization service emulator: the host's server API on 127.0.0.1 with controls.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/service/provider.h"
#include "host/common/clock.h"
#include "host/common/error.h"
#include "host/common/json.h"

namespace quorvex::service {

// The answer of one API route.
struct reply {
  int status = 200;
  json::value body;  // written as JSON
};

// An API route: gets the request's JSON body (null when it was not JSON) and answers. Routes
// run on the connection's own thread, concurrently; they lock the shared state themselves.
using route = std::function<reply(const json::value& body)>;

// A one-shot (or repeated) change to the next API calls that match it. Fields combine: the
// delay comes first, then a redirect, an error reply or a special body replaces the answer.
struct fault {
  std::string path{};       // e.g. "pair/status"; empty matches every API path
  int times = 1;            // calls it applies to; 0 = until faults are cleared
  clock::duration delay{};  // before answering (not scaled: the test picks it)
  std::string location{};   // answer a redirect (302 unless status says) with this Location
  int status = 0;           // answer this status with {"error": error} (or the special body)
  std::string error{};      // the "error" member of that answer; left out when empty
  // "oversize" (16385 bytes of a valid JSON object), "text" (not JSON), "null", "array", or
  // "drop": the request is answered as usual, then its connection closed before the answer goes
  // out (the client hears nothing)
  std::string body{};
};

// One API request as the service received it.
struct call {
  std::string path{};  // without "/api/"
  json::value body;
  clock::timePoint at{};  // when it arrived, on the process's clock
};

// A pairing session as the service holds it.
struct pairing {
  std::string code;
  std::string pollSecret;
  std::string deviceId;
  std::string nonce;
  std::string verificationCode;
  std::string status;  // "pending", "approved", "claimed", "completed", "cancelled"
  json::value grant;   // handed out by pair/claim; left out of the reply when null
};

// A runtime authorization session as the service holds it.
struct runtimeSession {
  std::string code;
  std::string pollSecret;
  json::value attestation;  // the host's request member, kept as sent
  std::string status;       // "pending", "approved", "active", "ended"
  // When it was first approved or made active: its grant's expiry counts from here.
  std::chrono::system_clock::time_point approvedAt{};
};

struct options {
  int port = 0;  // 0 picks a free port
  // Connections kept alive for further requests, as a real service's are; otherwise one request
  // a connection. Either way stop() ends idle connections at once.
  bool keepAlive = false;
};

class service {
 public:
  explicit service(options o = {});
  ~service();  // stops
  service(const service&) = delete;
  service& operator=(const service&) = delete;

  // Binds 127.0.0.1 and serves on a thread of its own; gives the base URL ("http://127.0.0.1:N").
  result<std::string> start();
  // Ends serving: delays are cut short, the listener closes and its thread is joined.
  void stop();
  std::string base() const;

  // Adds or replaces an API route ("pair/status", "runtime/session", ...).
  void addRoute(std::string path, route r);
  // The route for path, to wrap it; null when there is none.
  route routeFor(std::string_view path) const;

  // The phone's approval of the pairing with this code (the newest pending one when empty).
  // Without a grant, a default grant holding a valid demo route is handed out; a null grant
  // makes pair/claim answer without "grant".
  result<std::string> approve(std::string_view code = {},
                              std::optional<json::value> grant = std::nullopt);
  std::optional<pairing> findPairing(std::string_view code) const;
  std::vector<pairing> pairings() const;

  // Moves a runtime session on: to "approved" (from pending), "active" (from pending or
  // approved) or "ended" (from any other); the newest session that can move when code is empty.
  // Gives the session's code.
  result<std::string> setRuntimeStatus(std::string_view code, std::string_view status);
  // The phone's refusal of a pending runtime session (the newest one when code is empty): it
  // ends, so that runtime/status refuses it as it does every ended session. Gives its code.
  result<std::string> denyRuntime(std::string_view code);
  std::optional<runtimeSession> findRuntimeSession(std::string_view code) const;
  std::vector<runtimeSession> runtimeSessions() const;
  // The grant's lifetime and whether runtime/status gives expires_at; applies to every session
  // from the next status reply on.
  void setGrantSettings(grantSettings g);

  // Changes the next provider answers of runtime/call; controls are used up in order.
  void controlProvider(providerControl c);
  void clearProviderControls();
  // runtime/call requests received so far, in order, refused ones included.
  std::vector<providerCall> providerCalls() const;
  // Waits until call number index (from 0) has come and until(call) holds; gives the call, or
  // nothing once timeout has passed (on the clock) or the service stops.
  std::optional<providerCall> awaitProviderCall(
      std::size_t index, clock::duration timeout,
      const std::function<bool(const providerCall&)>& until = {}) const;
  // The same, until its answer has ended (providerCall::ending set).
  std::optional<providerCall> awaitProviderCallEnded(std::size_t index,
                                                     clock::duration timeout) const;

  void inject(fault f);
  void clearFaults();

  // API calls received so far, in order, faulted ones included.
  std::vector<call> calls() const;
  std::vector<std::string> callPaths() const;
  void clearCalls();

  // The grant that approve hands out by default.
  static json::value defaultGrant();

  struct state;  // shared by routes and controls; defined in service_state.h

 private:
  options opts;
  std::shared_ptr<state> s;
  struct server;
  std::unique_ptr<server> srv;
};

// Parses a fault from its control form: {"path","times","delay_ms","location","status","error",
// "body"}.
result<fault> faultFromJSON(const json::value& v);

}  // namespace quorvex::service
