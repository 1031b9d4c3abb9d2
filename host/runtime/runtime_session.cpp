// The runtime session's record: opened, made ACTIVE, ended.
#include "host/runtime/runtime_session.h"

#include <utility>

namespace quorvex::runtime {

// live is independent of every other context: only the end of a connection ends a session's
// liveness.
runtimeSession::runtimeSession() : live_(context::withCancel(context::background())) {
  live_->cancel();
}

void runtimeSession::open(std::string code, std::string secret) {
  code_ = std::move(code);
  secret_ = std::move(secret);
}

void runtimeSession::activate(clock::timePoint expires) {
  live_ = context::withCancel(context::background());  // independent, as above
  expires_ = expires;
}

void runtimeSession::end() {
  live_->cancel();
  ++generation_;
}

}  // namespace quorvex::runtime
