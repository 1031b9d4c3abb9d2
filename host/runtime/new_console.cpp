// Construction of the runtime console: identities, the server client and the opening state.
#include <cstdlib>

#include "host/autostart/automatic_startup.h"
#include "host/common/build_settings.h"
#include "host/common/user_home.h"
#include "host/device/discovery.h"
#include "host/http/token.h"
#include "host/runtime/authorization_flow.h"
#include "host/runtime/configuration_actions.h"
#include "host/runtime/connection_end.h"
#include "host/runtime/device_watch.h"
#include "host/runtime/identity.h"
#include "host/runtime/maintenance_task.h"
#include "host/runtime/operation_runner.h"
#include "host/runtime/runtime_console.h"
#include "host/runtime/tool_actions.h"

namespace quorvex::runtime {
// Builds the console from a home directory and a port, and takes it down again. newRuntimeConsole
// gathers the identity, the tokens and the server API, returns the first failure before anything
// is constructed, and moves the rest into the constructor. systemOps supplies the real device and
// startup calls, which reach the console only as an ops value and so can be replaced. The relay
// and the tasks share one context, stopped_, which the destructor cancels before it joins the
// tasks. State changes here are made under mu.
runtimeOps systemOps() {
  return {
      .candidates = [] { return device::candidates(); },
      .open = [](const std::string& path) -> result<std::unique_ptr<device::runtimeBoard>> {
        auto b = device::openBoard(path);
        if (!b) return fail(b.error());
        return std::unique_ptr<device::runtimeBoard>(std::move(*b));
      },
      .automaticStartupInstalled =
          [](const std::string& home) { return autostart::automaticStartupInstalled(home); },
      .removeAutomaticStartup =
          [](const std::string& home) { return autostart::removeAutomaticStartup(home); },
      .cliInstalled = [](std::string_view tool) { return cliInstalled(tool); },
  };
}

// The initialisers after the first few read the members home_, proxyToken_, api_ and ops_, because
// the parameters of those names have been moved from by then. This needs those members, and link_,
// to be declared before the ones that use them.
runtimeConsole::runtimeConsole(std::string home, std::string port, std::string csrf,
                               std::string proxyToken, std::string hostID, server::API api,
                               runtimeOps ops)
    : home_(std::move(home)),
      csrf_(std::move(csrf)),
      proxyToken_(std::move(proxyToken)),
      hostID_(std::move(hostID)),
      api_(std::move(api)),
      ops_(std::move(ops)),
      // The root of the console's waits: nothing outlives the console to end it.
      stopped_(context::withCancel(context::background())),
      link_(std::move(port), ops_.candidates, ops_.open),
      relay_(proxyToken_, api_, link_,
             {.stopped = stopped_,
              .view = [this] { return relaySnapshot(); },
              .invalidate =
                  [this](const context::ptr& live, std::string_view message) {
                    // ending_ is filled in after relay_, so it is looked up when the callback
                    // runs; no request may reach the relay before the constructor has finished.
                    ending_->invalidateSession(live, message);
                  }}),
      toolConnection_(home_, proxyToken_, ops_.cliInstalled),
      devices_(std::make_unique<deviceWatch>(*this)),
      maintenance_(std::make_unique<maintenanceTask>(*this)),
      operations_(std::make_unique<operationRunner>(*this)),
      authorization_(std::make_unique<authorizationFlow>(*this)),
      configurations_(std::make_unique<configurationActions>(*this)),
      tools_(std::make_unique<toolActions>(*this)),
      ending_(std::make_unique<connectionEnd>(*this)),
      tasks_(stopped_) {
  std::lock_guard lock(mu);
  // Counts a browser as just seen, so that time since the last one is measured from construction.
  lastBrowser_ = clock::now();
  state_.host_version = build::version;
  state_.isolated = home_ != userHome();
  toolConnection_.noteBackup(state_);
}

runtimeConsole::~runtimeConsole() {
  {
    // Operations and relayed calls run on contexts of their own, which the tasks' context does
    // not reach: they end here, so that the tasks can be joined at once.
    std::lock_guard lock(mu);
    // Set under the same lock as the cancellations: begin tests closing_ under mu, so no operation
    // can slip in after this block.
    closing_ = true;
    stopped_->cancel();
    if (cancelOperation_) cancelOperation_->cancel();
    session_.live()->cancel();
  }
  // Called with mu released, since a task that ends takes mu in finish and joining it under the
  // lock would deadlock.
  tasks_.close();
}

void runtimeConsole::setHost(std::string host) {
  std::lock_guard lock(mu);
  toolConnection_.setAddress(std::move(host));
}

void runtimeConsole::setAutoStart(bool installed) {
  std::lock_guard lock(mu);
  state_.auto_start = installed;
}

// The flag is cleared only once the removal has succeeded; on failure the state still shows
// automatic startup as it was. mu is not held during the removal, and setAutoStart takes it
// itself.
result<> runtimeConsole::disableAutoStart() {
  if (auto removed = ops_.removeAutomaticStartup(home_); !removed) return removed;
  setAutoStart(false);
  return {};
}

result<std::unique_ptr<runtimeConsole>> newRuntimeConsole(const std::string& home,
                                                          const std::string& port, runtimeOps ops) {
  auto hostID = hostIdentity(home);
  if (!hostID) return fail(hostID.error());
  auto csrf = http::randomConsoleToken();
  if (!csrf) return fail(csrf.error());
  auto proxyToken = localConnectionToken(home);
  if (!proxyToken) return fail(proxyToken.error());
  auto api = server::builtInAPI();
  if (!api) return fail(api.error());
  return std::make_unique<runtimeConsole>(home, port, std::move(*csrf), std::move(*proxyToken),
                                          std::move(*hostID), std::move(*api), std::move(ops));
}

}  // namespace quorvex::runtime
