// The service emulator's shared state: routes, faults, the call log, pairing and runtime
// sessions, challenges and the provider's controls and calls.
#pragma once

#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dev/service/service.h"
#include "host/common/mutex.h"

namespace quorvex::service {

// One mutex guards everything here. Routes and controls take it for short moments only and
// never call out (into a route or the network) while holding it.
struct service::state {
  mutex mu;
  // Stopping was set, or a provider call came or changed: wakes delays, pacing and awaits.
  std::condition_variable_any changed;
  bool stopping GUARDED_BY(mu) = false;
  std::string base GUARDED_BY(mu);

  std::map<std::string, route, std::less<>> routes GUARDED_BY(mu);
  std::vector<fault> faults GUARDED_BY(mu);
  std::vector<call> calls GUARDED_BY(mu);

  std::map<std::string, pairing, std::less<>> pairingsByCode GUARDED_BY(mu);
  std::vector<std::string> pairingOrder GUARDED_BY(mu);  // codes, oldest first

  std::map<std::string, runtimeSession, std::less<>> runtimeByCode GUARDED_BY(mu);
  std::vector<std::string> runtimeOrder GUARDED_BY(mu);  // codes, oldest first
  grantSettings grant GUARDED_BY(mu);

  // A challenge handed out by runtime/challenge, by its request_id; a call uses it up.
  struct challenge {
    std::string code;   // the session it was issued to
    json::value value;  // what the device signs
    std::string bodyHash;
    std::string path;
    bool used = false;
  };
  std::map<std::string, challenge, std::less<>> challenges GUARDED_BY(mu);

  std::vector<providerControl> providerControls GUARDED_BY(mu);
  std::vector<providerCall> providerCalls GUARDED_BY(mu);

  std::mt19937_64 random GUARDED_BY(mu){std::random_device{}()};

  // Removes and gives the first fault that matches path, counting it down.
  std::optional<fault> takeFault(std::string_view path) REQUIRES(mu);
  // Removes and gives the first provider control, counting it down; the default when none.
  providerControl takeProviderControl() REQUIRES(mu);
  // n characters drawn from alphabet.
  std::string randomText(std::string_view alphabet, std::size_t n) REQUIRES(mu);
};

// {"error": code} with status: the refusal of every route.
reply failure(int status, std::string_view code);
// The runtime session that the body's code and poll_secret name, or the refusal: 404
// session_not_found, 401 invalid_session.
std::expected<runtimeSession*, reply> runtimeCredential(service::state& s, const json::value& body)
    REQUIRES(s.mu);

// The phone has approved it and it has not ended: it has a grant and takes requests.
inline bool approved(const runtimeSession& r) {
  return r.status == "approved" || r.status == "active";
}

// Adds pair/session, pair/status, pair/claim, pair/complete and pair/cancel.
void addPairingRoutes(service& svc, service::state& s);
// Adds runtime/session, runtime/status and runtime/end.
void addRuntimeRoutes(service& svc, service::state& s);
// Adds runtime/challenge.
void addChallengeRoute(service& svc, service::state& s);

}  // namespace quorvex::service
