// runtimeConsole: the one record that the runtime console works on, and its operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/mutex.h"
#include "host/common/task_group.h"
#include "host/device/board.h"
#include "host/device/commands.h"
#include "host/http/console_frame.h"
#include "host/runtime/activity.h"
#include "host/runtime/confirmation.h"
#include "host/runtime/console_values.h"
#include "host/runtime/device_link.h"
#include "host/runtime/device_observation.h"
#include "host/runtime/model_relay.h"
#include "host/runtime/runtime_ops.h"
#include "host/runtime/runtime_session.h"
#include "host/runtime/runtime_state.h"
#include "host/runtime/tool_connection.h"
#include "host/server/api.h"

namespace quorvex::runtime {

// What a heartbeat's judgement reports.
struct heartbeatOutcome {
  bool ended = false;
  std::string code;  // the issue code to show on the device; empty when nothing is shown
};

class runtimeConsole {
 public:
  runtimeConsole(std::string home, std::string port, std::string csrf, std::string proxyToken,
                 std::string hostID, server::API api, runtimeOps ops);
  ~runtimeConsole();
  runtimeConsole(const runtimeConsole&) = delete;
  runtimeConsole& operator=(const runtimeConsole&) = delete;

  const std::string& home() const { return home_; }
  const std::string& csrf() const { return csrf_; }
  const std::string& proxyToken() const { return proxyToken_; }
  const std::string& hostID() const { return hostID_; }

  // Set once before serving: the address of the page and of the relay.
  void setHost(std::string host) EXCLUDES(mu);
  // The page's activity view: the relayed requests, the session's counts, and while ACTIVE when
  // the session ends, the relay's address and the settings files it is in.
  json::value activity() EXCLUDES(mu);
  void setBackground(bool b) { background_ = b; }
  void setOpenBrowser(std::function<void(const std::string&)> open) {
    openBrowser_ = std::move(open);
  }
  void setShutdown(std::function<void()> f) { shutdown_ = std::move(f); }
  void setAutoStart(bool installed);
  // Removes automatic startup for the home, then clears auto_start. The removal runs the job
  // manager, so it happens before mu is taken.
  result<> disableAutoStart() EXCLUDES(mu);

  // The state for the page; counts as the page being present.
  runtimeState snapshot();
  // Ends the connection with message.
  void invalidate(std::string_view message);
  // The state's error becomes the user's text of err.
  void showError(const error& err);

  // Device connection and observation.
  result<> connect();
  result<> observeDevice(const json::value& status) REQUIRES(link_.serialMu);
  result<> checkPendingDevice(const configuration& pending) REQUIRES(link_.serialMu);
  void maintain(const context::ptr& run);
  // One tick of the maintenance task at time t, with s its whole seconds since 1970. Gives false
  // when the console has been idle too long and the task should end.
  bool maintainTick(const context::ptr& run, clock::timePoint t, long long s);
  heartbeatOutcome heartbeatResult(std::string_view code, const std::optional<error>& err,
                                   clock::timePoint now);
  // Replaces the state's profiles with the device's list.
  result<> readPackages() REQUIRES(link_.serialMu);

  // Import and removal.
  result<> importConfiguration(std::string_view payload, std::string_view signature);
  result<> removeConfiguration(std::string_view id, std::string_view packageHash);
  result<> selectConfiguration(std::string_view id);

  // Operations and issues.
  struct operation {
    context::ptr ctx;
    std::uint64_t generation = 0;
  };
  result<operation> beginOperation(std::string_view phaseName, std::string_view message);
  void finishOperation(std::uint64_t generation, const result<>& outcome);
  void displayIssue(std::string_view code, bool retrying) REQUIRES(link_.serialMu) EXCLUDES(mu);

  // Authorization of a runtime session for the selected configuration: fails when it cannot
  // begin, else runs as an operation. From the page, automatic attempts are resumed first.
  result<> authorize();
  result<> authorizeFromPage();

  // The end of a connection, and the user's stop.
  restoreOutcome endConnectionLocked(std::string_view message) REQUIRES(mu);
  // Ends the connection only while captured is still the session's live context.
  void invalidateSession(const context::ptr& captured, std::string_view message);
  restoreOutcome stop();
  // The orderly stop of the whole console: the server's graceful stop, which begins with
  // beginClosing. Runs once however often it is asked for.
  void shutdown();
  // Sets closing and ends the connection; false when closing had begun already.
  bool beginClosing();
  // The exit steps' part under the locks: closing, the end of the connection, the port closed.
  void closeForExit();
  // Opens the page for a new device connection in the background service.
  void openOnConnection();

  // Connects the preferred tools once authorization made the connection ACTIVE, unless the
  // connection of that generation has ended meanwhile.
  result<> applyAutomaticTools(std::uint64_t generation) EXCLUDES(mu);
  // The page's choice of tools for configuration id: connected at once while ACTIVE, otherwise
  // remembered for the next connection.
  result<> saveTools(std::string_view id, std::string_view packageHash, const toolList& tools)
      EXCLUDES(mu);
  // Connects the chosen tools (absent: every route) and restores those no longer chosen.
  result<> applyConnectionForTools(const toolList& tools) EXCLUDES(mu);
  // Stops the connection, then puts back every unrestored backup, ordinary ones too.
  result<> restoreConnection() EXCLUDES(mu);

  // The console's HTTP side.
  http::consoleRoutes routes();
  // A request under "/v1/" from a tool.
  void modelRequest(http::request& r, http::response& w) { relay_.modelRequest(r, w); }
  // Tasks of the console (operations, the delayed shutdown); closed by the destructor.
  taskGroup& tasks() { return tasks_; }

 private:
  // Tests only: makes a session ACTIVE, which this build's authorization cannot do yet.
  friend struct runtimeConsoleTestAccess;

  bool installedLocked(const configuration& c) const REQUIRES(mu);
  // Selects c: selected_id, and installed as c's tools are.
  void selectLocked(const configuration& c) REQUIRES(mu);
  // A configuration just saved from the device's disk: selected, and automatic authorization may
  // try it at once.
  void selectImportedLocked(const std::string& id) REQUIRES(mu);
  void applyConnectStatus(const device::deviceStatus& st) REQUIRES(mu);
  // The tools of the selected configuration connected, those no longer chosen restored.
  result<> applyToolsLocked(const toolList& tools) REQUIRES(mu);
  // The selected configuration while its session is ACTIVE and the console is not closing.
  result<const configuration*> authorizedLocked() const REQUIRES(mu);
  bool operationRunningLocked() const REQUIRES(mu) { return cancelOperation_ != nullptr; }
  result<> connectLocked() REQUIRES(link_.serialMu);
  void checkDevice(const context::ptr& run) REQUIRES(link_.serialMu);
  void heartbeat(const context::ptr& run);
  void maybeAuthorize();
  // An authorization task's progress, for its failure steps.
  struct authorization {
    std::string stage = "usb_start";
    bool serverSession = false;  // the server knows the session: it is ended on failure
    std::string code;
    std::string secret;
  };
  result<> authorizeSteps(const operation& op, const configuration& c, authorization& run)
      REQUIRES(link_.serialMu);
  // Polls the server until the phone has approved; gives the approving reply.
  result<json::value> awaitApproval(const operation& op, const configuration& c,
                                    const authorization& run) REQUIRES(link_.serialMu);
  void authorizationFailed(const operation& op, const authorization& run, const error& err)
      REQUIRES(link_.serialMu);
  // The session ACTIVE until expires (the service's wall time), unless the operation has ended
  // or the connection changed meanwhile.
  result<> activateLocked(const operation& op, std::chrono::system_clock::time_point expires)
      REQUIRES(mu);

  // What a relayed request reads of the state, once, under mu.
  relayView relaySnapshot() EXCLUDES(mu);
  void importTask(operation op, std::string payload, std::string signature, configuration c);
  void removeTask(operation op, std::string id, std::string hash, std::string name);
  // After a confirmation wait: SESSION_END when it failed, else the list read again, whose new
  // generation (listed, when the wait saw it) is the operation's own.
  result<> afterConfirmation(const result<>& waited, std::optional<double> listed)
      REQUIRES(link_.serialMu);
  // The end of an operation task: cancel while current, then finish.
  void endOperation(const operation& op, const result<>& outcome) REQUIRES(link_.serialMu);

  const std::string home_;
  const std::string csrf_;
  const std::string proxyToken_;
  const std::string hostID_;
  const server::API api_;
  const runtimeOps ops_;
  // The console's own stop: ends when the console goes, before its tasks are joined. Every wait
  // of the console that nothing else bounds is bound to it; the tasks' context derives from it.
  const context::ptr stopped_;
  // Set before serving, read afterwards.
  bool background_ = false;
  std::function<void(const std::string&)> openBrowser_;
  std::function<void()> shutdown_;

  deviceLink link_;   // the board, under its own serialMu
  modelRelay relay_;  // the relayed requests and their activity log, under its own leaf lock
  // Lock order: serialMu before mu. A task that holds mu never waits for serialMu; it lets go
  // of mu first.
  mutable mutex mu ACQUIRED_AFTER(link_.serialMu);

  runtimeState state_ GUARDED_BY(mu);
  toolConnection tools_ GUARDED_BY(mu);  // the tools' settings are written under mu
  std::string publicKey_ GUARDED_BY(mu);
  runtimeSession session_ GUARDED_BY(mu);
  context::ptr cancelOperation_ GUARDED_BY(mu);  // set exactly while an operation runs
  clock::timePoint lastBrowser_ GUARDED_BY(mu);
  bool closing_ GUARDED_BY(mu) = false;
  deviceObservation observed_ GUARDED_BY(mu);  // the device's list and import, as last seen
  std::string connectionID_ GUARDED_BY(mu);
  std::string openedConnection_ GUARDED_BY(mu);
  bool hasHostNotice_ GUARDED_BY(mu) = false;
  std::optional<clock::timePoint> networkLostAt_ GUARDED_BY(mu);
  bool autoPaused_ GUARDED_BY(mu) = false;
  std::optional<clock::timePoint> autoRetryAt_ GUARDED_BY(mu);

  // Last: joined before the members above go.
  taskGroup tasks_;
};

// The console for a home and a serial path (empty: auto-detection).
result<std::unique_ptr<runtimeConsole>> newRuntimeConsole(const std::string& home,
                                                          const std::string& port,
                                                          runtimeOps ops = systemOps());

// The two identity files under <home>/.quorvex, made when missing.
result<std::string> hostIdentity(const std::string& home);
result<std::string> localConnectionToken(const std::string& home);

// The reply's "packages" member, or null when it has none.
const json::value& packagesOf(const json::value& reply);

// The user's text of an error.
std::string runtimeError(const error& err);

}  // namespace quorvex::runtime
