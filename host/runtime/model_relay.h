// modelRelay: a tool's request to the model service, checked, bound to a fresh proof from the
// device and forwarded, with its reply streamed back. It owns the relay's client and the activity
// log; the console gives it a view of the state and the end of a session.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/context.h"
#include "host/common/json.h"
#include "host/common/mutex.h"
#include "host/http/message.h"
#include "host/runtime/activity.h"
#include "host/runtime/configuration.h"
#include "host/runtime/device_link.h"
#include "host/server/api.h"

namespace quorvex::runtime {

// What a relayed request reads of the console's state, once, under its mu.
struct relayView {
  context::ptr live;
  bool active = false;
  bool retrying = false;
  std::optional<configuration> selected;
  std::string code;
  std::string secret;
};

class modelRelay {
 public:
  // The console's side. Both are called without its mu and without serialMu held.
  struct console {
    // Ends when the console goes: the end of every wait that nothing else bounds.
    context::ptr stopped;
    std::function<relayView()> view;
    // Ends the connection only while live is still the session's live context.
    std::function<void(const context::ptr& live, std::string_view message)> invalidate;
  };

  // link's serialMu is taken for each proof, one exchange at a time.
  modelRelay(std::string proxyToken, server::API api, deviceLink& link, console c);
  modelRelay(const modelRelay&) = delete;
  modelRelay& operator=(const modelRelay&) = delete;

  // A request under "/v1/" from a tool.
  void modelRequest(http::request& r, http::response& w);
  activityLog& activity() { return activity_; }

 private:
  bool presentsToken(const http::request& r) const;
  // A request that passed the checks: its challenge, the device's proof, then the call.
  void relayChecked(const relayView& v, const std::string& path, const std::string& body,
                    http::response& w, std::shared_ptr<relayTrace> trace);
  enum class proofFailure { noDevice, noProof };
  std::expected<json::value, proofFailure> proveRequest(const relayView& v,
                                                        const json::value* challenge)
      EXCLUDES(link_.serialMu);
  // Sends the call and passes its reply on to the tool.
  void relayCall(const relayView& v, std::string call, http::response& w,
                 std::shared_ptr<relayTrace> trace);
  // The contexts that end a call: the session's, the tool connection's, the call's deadline.
  struct callContexts {
    context::ptr live;
    context::ptr tool;
    context::ptr limit;
  };
  // The reply's head given to the tool, then its body streamed as it comes.
  void passReply(const callContexts& call, std::unique_ptr<server::exchange> started,
                 const server::exchange::head& head, http::response& w,
                 std::shared_ptr<relayTrace> trace);

  const std::string proxyToken_;
  const server::API api_;
  // The relay's own client: redirects refused, no overall limit (each call has its deadline).
  const std::shared_ptr<const server::httpClient> relayClient_;
  deviceLink& link_;
  const console console_;
  activityLog activity_;  // its own lock, a leaf
};

}  // namespace quorvex::runtime
