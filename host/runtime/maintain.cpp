// The maintenance task: a tick a second that watches the device, reconnects it, ends expired
// sessions, sends the heartbeat and ends an idle foreground console.
#include <chrono>

#include "host/runtime/issues.h"
#include "host/runtime/runtime_console.h"

namespace quorvex::runtime {
namespace {

constexpr const char* authorizationExpired = "Authorization expired. Scan again.";

long long wallSeconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void runtimeConsole::maintain(const context::ptr& run) {
  // The seconds count from the wall clock at start and then one a tick, so that a console whose
  // time is shortened for tests still reconnects every third tick.
  const long long firstSecond = wallSeconds();
  const clock::timePoint start = clock::now();
  for (long long tick = 1;; ++tick) {
    clock::timePoint due = start + tick * clock::scaled(maintenanceTick);
    if (!run->sleepFor(due - clock::now())) return;
    if (!maintainTick(run, clock::now(), firstSecond + tick)) break;
  }
  // Idle: the console stops, on a task of its own since the stop waits for this one.
  tasks_.spawn([this](const context::ptr&) { shutdown(); });
}

bool runtimeConsole::maintainTick(const context::ptr& run, clock::timePoint t, long long s) {
  bool expired = false;
  bool idle = false;
  bool busy = false;
  bool connected = false;
  {
    std::lock_guard lock(mu);
    expired = state_.active && session_.expired(t);
    busy = operationRunningLocked();
    idle = !background_ && !state_.active && !busy && state_.phase != phase::deviceImport &&
           t - lastBrowser_ > clock::scaled(http::idleStop);
    connected = state_.connected;
    if (expired) {
      autoPaused_ = true;
      endConnectionLocked(authorizationExpired);
      setIssue(state_, error::deadlineExceeded(), "connection_check", false);
    }
  }
  if (idle) return false;
  if (busy) return true;
  maybeAuthorize();
  {
    std::lock_guard lock(mu);
    if (operationRunningLocked()) return true;
  }
  if (connected) {
    // An operation or a relayed request holds the link: this tick looks at nothing.
    if (!link_.serialMu.try_lock()) return true;
    {
      std::lock_guard link(link_.serialMu, std::adopt_lock);
      checkDevice(run);
    }
    if (s % heartbeatSeconds == 0) heartbeat(run);
    return true;
  }
  if (s % reconnectSeconds == 0 && connect()) openOnConnection();
  return true;
}

void runtimeConsole::checkDevice(const context::ptr& run) {
  if (!link_.attached()) return;
  auto reply = link_.command(run, device::cmd::status);
  result<> observed = reply ? observeDevice(*reply) : result<>(fail(reply.error()));
  if (observed) return;
  invalidate(text::disconnected);
  link_.drop();
  std::lock_guard lock(mu);
  state_.connected = false;
  setIssue(state_, error("device disconnected"), "usb_connection", false);
}

}  // namespace quorvex::runtime
