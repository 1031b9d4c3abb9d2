// The maintenance task's ticks: the device watched and reconnected, expiry, idleness.
#include "host/runtime/maintenance_task.h"

#include <chrono>

#include "host/runtime/authorization_flow.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/issues.h"

namespace quorvex::runtime {
namespace {

constexpr const char* authorizationExpired = "Authorization expired. Scan again.";

long long wallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void maintenanceTask::run(const context::ptr& ctx) {
  // The seconds count from the wall clock at start and then one a tick, so that a console whose
  // time is shortened for tests still reconnects every third tick.
  const long long firstSecond = wallSeconds();
  const clock::timePoint start = clock::now();
  for (long long n = 1;; ++n) {
    clock::timePoint due = start + n * clock::scaled(maintenanceTick);
    if (!ctx->sleepFor(due - clock::now())) return;
    if (!tick(ctx, clock::now(), firstSecond + n)) break;
  }
  // Idle: the console stops, on a task of its own since the stop waits for this one.
  c_.tasks_.spawn([this](const context::ptr&) { c_.ending().shutdown(); });
}

bool maintenanceTask::tick(const context::ptr& run, clock::timePoint t, long long s) {
  bool expired = false;
  bool idle = false;
  bool busy = false;
  bool connected = false;
  {
    std::lock_guard lock(c_.mu);
    expired = c_.state_.active && c_.session_.expired(t);
    busy = c_.cancelOperation_ != nullptr;
    idle = !c_.hooks_.background && !c_.state_.active && !busy &&
           c_.state_.phase != phase::deviceImport &&
           t - c_.lastBrowser_ > clock::scaled(http::idleStop);
    connected = c_.state_.connected;
    if (expired) {
      c_.automatic_.pause();
      c_.endConnectionLocked(authorizationExpired);
      setIssue(c_.state_, error::deadlineExceeded(), "connection_check", false);
    }
  }
  if (idle) return false;
  if (busy) return true;
  c_.authorization().maybeAuthorize();
  {
    std::lock_guard lock(c_.mu);
    if (c_.cancelOperation_ != nullptr) return true;
  }
  if (connected) {
    // An operation or a relayed request holds the link: this tick looks at nothing.
    if (!c_.link_.serialMu.try_lock()) return true;
    {
      std::lock_guard link(c_.link_.serialMu, std::adopt_lock);
      checkDevice(run);
    }
    if (s % heartbeatSeconds == 0) heartbeat(run);
    return true;
  }
  if (s % reconnectSeconds == 0 && c_.devices().connect()) openOnConnection();
  return true;
}

void maintenanceTask::checkDevice(const context::ptr& run) {
  if (!c_.link_.attached()) return;
  auto reply = c_.link_.command(run, device::cmd::status);
  result<> observed =
      reply ? c_.devices().observeDevice(c_.link_, *reply) : result<>(fail(reply.error()));
  if (observed) return;
  c_.ending().invalidate(text::disconnected);
  c_.link_.drop();
  std::lock_guard lock(c_.mu);
  c_.state_.connected = false;
  setIssue(c_.state_, error("device disconnected"), "usb_connection", false);
}

void maintenanceTask::openOnConnection() {
  std::string url;
  {
    std::lock_guard lock(c_.mu);
    std::string identity = c_.connectionID_.empty() ? c_.state_.device_id : c_.connectionID_;
    if (!c_.hooks_.background || !c_.state_.connected || identity.empty() ||
        identity == c_.openedConnection_) {
      return;
    }
    c_.openedConnection_ = identity;
    if (!c_.hooks_.openBrowser) return;
    url = "http://" + c_.toolConnection_.address();
  }
  c_.hooks_.openBrowser(url);
}

}  // namespace quorvex::runtime
