// The service emulator's shared state: routes, faults, the call log and pairing sessions.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "dev/service/service.h"

namespace quorvex::service {

// One mutex guards everything here. Routes and controls take it for short moments only and
// never call out (into a route or the network) while holding it.
struct service::state {
  std::mutex mu;
  std::condition_variable changed;  // stopping was set; wakes delayed calls
  bool stopping = false;
  std::string base;

  std::map<std::string, route, std::less<>> routes;
  std::vector<fault> faults;
  std::vector<call> calls;

  std::map<std::string, pairing, std::less<>> pairingsByCode;
  std::vector<std::string> pairingOrder;  // codes, oldest first

  std::mt19937_64 random{std::random_device{}()};

  // REQUIRES: mu held. Removes and gives the first fault that matches path, counting it down.
  std::optional<fault> takeFault(std::string_view path);
  // REQUIRES: mu held. n characters drawn from alphabet.
  std::string randomText(std::string_view alphabet, std::size_t n);
};

// Adds pair/session, pair/status, pair/claim, pair/complete and pair/cancel.
void addPairingRoutes(service& svc, service::state& s);

}  // namespace quorvex::service
