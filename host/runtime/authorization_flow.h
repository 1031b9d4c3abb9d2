// authorizationFlow: a runtime session for the selected configuration: the device's attestation,
// the phone's approval, BOOT on the device, then ACTIVE; and its automatic start.
#pragma once

#include <chrono>
#include <string>

#include "host/common/error.h"
#include "host/runtime/operation_runner.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {

class authorizationFlow {
 public:
  explicit authorizationFlow(runtimeConsole& c) : c_(c) {}

  // Fails when it cannot begin, else runs as an operation.
  result<> authorize() EXCLUDES(c_.mu);
  // The page's request, which resumes automatic attempts first.
  result<> authorizeFromPage() EXCLUDES(c_.mu);
  // Starts one when the device asks for automatic authorization and nothing stands in the way.
  void maybeAuthorize() EXCLUDES(c_.mu);

 private:
  // An authorization's progress, for its failure steps.
  struct progress {
    std::string stage = "usb_start";
    bool serverSession = false;  // the server knows the session: it is ended on failure
    std::string code;
    std::string secret;
  };
  result<> steps(const operation& op, const configuration& c, progress& run)
      REQUIRES(c_.link_.serialMu) EXCLUDES(c_.mu);
  // The session opened on the server and shown on the device as its QR code.
  result<> openSession(const operation& op, const configuration& c, progress& run)
      REQUIRES(c_.link_.serialMu) EXCLUDES(c_.mu);
  // Polls the server until the phone has approved; gives the approving reply.
  result<json::value> awaitApproval(const operation& op, const configuration& c,
                                    const progress& run) REQUIRES(c_.link_.serialMu)
      EXCLUDES(c_.mu);
  void failed(const operation& op, const progress& run, const error& err)
      REQUIRES(c_.link_.serialMu) EXCLUDES(c_.mu);
  // The session ACTIVE until expires (the service's wall time), unless the operation has ended
  // or the connection changed meanwhile.
  result<> activateLocked(const operation& op, std::chrono::system_clock::time_point expires)
      REQUIRES(c_.mu);

  runtimeConsole& c_;
};

}  // namespace quorvex::runtime
