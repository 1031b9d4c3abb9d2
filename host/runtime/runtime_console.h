// runtimeConsole: the record that the runtime console's parts work on, and its locks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/mutex.h"
#include "host/common/task_group.h"
#include "host/http/console_frame.h"
#include "host/runtime/automatic_attempts.h"
#include "host/runtime/console_values.h"
#include "host/runtime/device_link.h"
#include "host/runtime/device_observation.h"
#include "host/runtime/model_relay.h"
#include "host/runtime/runtime_error.h"
#include "host/runtime/runtime_ops.h"
#include "host/runtime/runtime_session.h"
#include "host/runtime/runtime_state.h"
#include "host/runtime/tool_connection.h"
#include "host/server/api.h"

namespace quorvex::runtime {

// The parts that act on the record, each in the header of its name (docs/design.md maps them).
class deviceWatch;
class maintenanceTask;
class operationRunner;
class authorizationFlow;
class configurationActions;
class toolActions;
class connectionEnd;

// What the mode runner gives the console before serving.
struct consoleHooks {
  bool background = false;  // the background service: no idle stop, a page per connection
  std::function<void(const std::string&)> openBrowser;
  std::function<void()> shutdown;  // the server's orderly stop
};

class runtimeConsole {
 public:
  runtimeConsole(std::string home, std::string port, std::string csrf, std::string proxyToken,
                 std::string hostID, server::API api, runtimeOps ops);
  ~runtimeConsole();
  runtimeConsole(const runtimeConsole&) = delete;
  runtimeConsole& operator=(const runtimeConsole&) = delete;

  const std::string& csrf() const { return csrf_; }
  consoleHooks& hooks() { return hooks_; }  // set before serving, read afterwards
  // The address of the page and of the relay.
  void setHost(std::string host) EXCLUDES(mu);
  void setAutoStart(bool installed) EXCLUDES(mu);
  // Removes automatic startup for the home (the job manager runs before mu is taken).
  result<> disableAutoStart() EXCLUDES(mu);

  // The state for the page; counts as the page being present.
  runtimeState snapshot() EXCLUDES(mu);
  // The relayed requests and the session's counts; while ACTIVE, its end and where it applies.
  json::value activity() EXCLUDES(mu);
  void showError(const error& err) EXCLUDES(mu);  // the state's error: the user's text of err

  deviceWatch& devices() { return *devices_; }
  maintenanceTask& maintenance() { return *maintenance_; }
  operationRunner& operations() { return *operations_; }
  authorizationFlow& authorization() { return *authorization_; }
  configurationActions& configurations() { return *configurations_; }
  toolActions& tools() { return *tools_; }
  connectionEnd& ending() { return *ending_; }
  // A tool's request under "/v1/".
  void modelRequest(http::request& r, http::response& w) { relay_.modelRequest(r, w); }
  // Tasks of the console (operations, the delayed shutdown); closed by the destructor.
  taskGroup& tasks() { return tasks_; }

 private:
  friend class deviceWatch;
  friend class maintenanceTask;
  friend class operationRunner;
  friend class authorizationFlow;
  friend class configurationActions;
  friend class toolActions;
  friend class connectionEnd;
  friend struct runtimeConsoleTestAccess;  // tests: a session ACTIVE without a phone, the link

  // The end of a connection: the session, a running operation, the tools' runtime settings.
  restoreOutcome endConnectionLocked(std::string_view message) REQUIRES(mu);
  // Selects c: selected_id, and installed as c's tools are.
  void selectLocked(const configuration& c) REQUIRES(mu);
  // Shows code (empty: nothing) on a device that takes host notices.
  void displayIssue(std::string_view code, bool retrying) REQUIRES(link_.serialMu) EXCLUDES(mu);
  relayView relaySnapshot() EXCLUDES(mu);  // what a relayed request reads of the state, once

  const std::string home_;
  const std::string csrf_;
  const std::string proxyToken_;
  const std::string hostID_;
  const server::API api_;
  const runtimeOps ops_;
  // The console's own stop: ends when the console goes, before its tasks are joined. Every wait
  // of the console that nothing else bounds is bound to it; the tasks' context derives from it.
  const context::ptr stopped_;
  consoleHooks hooks_;

  deviceLink link_;   // the board, under its own serialMu
  modelRelay relay_;  // the relayed requests and their activity log, under its own leaf lock
  // Lock order: serialMu before mu. A task that holds mu never waits for serialMu; it lets go
  // of mu first.
  mutable mutex mu ACQUIRED_AFTER(link_.serialMu);

  runtimeState state_ GUARDED_BY(mu);
  toolConnection toolConnection_ GUARDED_BY(mu);  // the tools' settings are written under mu
  runtimeSession session_ GUARDED_BY(mu);
  deviceObservation observed_ GUARDED_BY(mu);    // the device's list and import, as last seen
  context::ptr cancelOperation_ GUARDED_BY(mu);  // set exactly while an operation runs
  bool closing_ GUARDED_BY(mu) = false;
  clock::timePoint lastBrowser_ GUARDED_BY(mu);
  // The attached device: its key, its connection and whether it shows host notices.
  std::string publicKey_ GUARDED_BY(mu);
  std::string connectionID_ GUARDED_BY(mu);
  bool hasHostNotice_ GUARDED_BY(mu) = false;
  std::string openedConnection_ GUARDED_BY(mu);  // the connection the page was opened for
  automaticAttempts automatic_ GUARDED_BY(mu);
  std::optional<clock::timePoint> networkLostAt_ GUARDED_BY(mu);  // the heartbeat's first failure

  std::unique_ptr<deviceWatch> devices_;
  std::unique_ptr<maintenanceTask> maintenance_;
  std::unique_ptr<operationRunner> operations_;
  std::unique_ptr<authorizationFlow> authorization_;
  std::unique_ptr<configurationActions> configurations_;
  std::unique_ptr<toolActions> tools_;
  std::unique_ptr<connectionEnd> ending_;
  // Last: joined before the members above go.
  taskGroup tasks_;
};

// The console for a home and a serial path (empty: auto-detection).
result<std::unique_ptr<runtimeConsole>> newRuntimeConsole(const std::string& home,
                                                          const std::string& port,
                                                          runtimeOps ops = systemOps());

// The frame's requests and actions of console c (its values: runtimeValues).
http::consoleRoutes runtimeRoutes(runtimeConsole& c);

}  // namespace quorvex::runtime
