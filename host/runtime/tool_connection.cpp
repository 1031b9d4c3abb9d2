// Pointing the chosen tools of the selected configuration at the console's relay.
#include <algorithm>

#include "host/runtime/runtime_console.h"
#include "host/settings/backup.h"

namespace quorvex::runtime {
namespace {

constexpr const char* authorizationRequired = "Authorization required.";
constexpr const char* restoreFirst =
    "Restore the previous connection's settings before enabling this tool.";
constexpr const char* reviewAfterChange =
    "Configuration changed. Review your tool selection and try again.";

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::ranges::find(list, item) != list.end();
}

// The route as the relay serves it: Claude Code at the bare address, Codex under "/v1", both
// with the local connection token.
settings::Profile runtimeProfile(const configuration& c, const configurationRoute& r,
                                 const std::string& host, const std::string& token) {
  const bool claude = r.Target == "claude-code";
  return {.ID = c.ID,
          .Name = c.Name,
          .Target = r.Target,
          .Protocol = claude ? "anthropic-messages" : "openai-responses",
          .BaseURL = "http://" + host + (claude ? "" : "/v1"),
          .Model = r.Model,
          .Auth = "bearer",
          .Key = token};
}

std::string readyMessage(const std::vector<configurationRoute>& routes) {
  configuration chosen;
  chosen.Routes = routes;
  return "Ready for " + toolNames(chosen) + ". Keep your Tolva connected.";
}

}  // namespace

result<const configuration*> runtimeConsole::authorizedLocked() const {
  const configuration* c = state_.selected();
  if (closing_ || c == nullptr || !state_.active || clock::now() > sessionExpires_) {
    return fail(authorizationRequired);
  }
  return c;
}

// Every plan is made before anything is written, so a tool that cannot be prepared leaves the
// others untouched. Tools already connected are not written again.
result<std::vector<settings::Plan>> runtimeConsole::prepareToolsLocked(
    const configuration& c, const std::vector<configurationRoute>& routes) const {
  std::vector<settings::Plan> plans;
  for (const configurationRoute& r : routes) {
    if (contains(state_.applied_tools, r.Target)) continue;
    if (!latestRuntimeBackup(home_, r.Target).empty()) return fail(restoreFirst);
    auto plan = settings::prepareRuntimeConnection(home_, runtimeProfile(c, r, host_, proxyToken_));
    if (!plan) return fail(plan.error());
    plans.push_back(std::move(*plan));
  }
  return plans;
}

// Restores the connected tools that are not kept. A failure leaves the failed tool listed as
// connected, since its settings still point at the relay.
result<> runtimeConsole::dropToolsLocked(const std::vector<std::string>& kept) {
  const std::vector<std::string> applied = state_.applied_tools;
  for (const std::string& tool : applied) {
    if (contains(kept, tool)) continue;
    restoreOutcome r = restoreRuntimeBackups(home_, tool);
    if (r.failed) return fail(*r.failed);
    std::erase(state_.applied_tools, tool);
  }
  return {};
}

result<> runtimeConsole::applyToolsLocked(const toolList& tools) {
  auto c = authorizedLocked();
  if (!c) return fail(c.error());
  auto routes = selectedRoutes(**c, tools);
  if (!routes) return fail(routes.error());
  std::vector<std::string> applied;
  for (const configurationRoute& r : *routes) applied.push_back(r.Target);
  auto plans = prepareToolsLocked(**c, *routes);
  if (!plans) return fail(plans.error());
  if (auto dropped = dropToolsLocked(applied); !dropped) return dropped;
  for (const settings::Plan& plan : *plans) {
    if (auto written = settings::apply(home_, plan); !written) {
      // The end of the connection restores every runtime backup, those just written too.
      endConnectionLocked(text::toolsNotApplied);
      return fail(written.error());
    }
  }
  if (auto saved = rememberTools(applied); !saved) {
    endConnectionLocked(text::toolsNotApplied);
    return saved;
  }
  noteBackupLocked();
  state_.applied_tools = std::move(applied);
  state_.phase = phase::active;
  state_.error.clear();
  state_.message = readyMessage(*routes);
  return {};
}

result<> runtimeConsole::applyAutomaticTools(std::uint64_t generation) {
  std::lock_guard lock(mu);
  if (generation != generation_) return fail("Connection changed. Scan again to authorize.");
  const configuration* c = state_.selected();
  if (c == nullptr) return fail("Configuration not found.");
  auto tools = automaticTools(*c);
  if (!tools) return fail(tools.error());
  return applyToolsLocked(std::move(*tools));
}

result<> runtimeConsole::saveTools(std::string_view id, std::string_view packageHash,
                                   const toolList& tools) {
  std::lock_guard lock(mu);
  const configuration* c = state_.selected();
  if (closing_ || c == nullptr || c->ID != id || c->Hash != packageHash) {
    return fail(reviewAfterChange);
  }
  if (!tools || tools->empty()) {
    return fail("Choose at least one tool. Use Stop connection to disconnect all tools.");
  }
  if (auto routes = selectedRoutes(*c, tools); !routes) return fail(routes.error());
  if (state_.active) return applyToolsLocked(tools);
  // Not connected: the choice takes effect at the next connection.
  if (auto saved = rememberTools(*tools); !saved) return saved;
  state_.error.clear();
  return {};
}

result<> runtimeConsole::applyConnectionForTools(const toolList& tools) {
  std::lock_guard lock(mu);
  return applyToolsLocked(tools);
}

}  // namespace quorvex::runtime
