// The tools connected through the relay and put back, under the console's mu.
#include "host/runtime/tool_actions.h"

#include <string>
#include <vector>

#include "host/runtime/connection_end.h"

namespace quorvex::runtime {
namespace {

constexpr const char* authorizationRequired = "Authorization required.";
constexpr const char* reviewAfterChange =
    "Configuration changed. Review your tool selection and try again.";
constexpr const char* settingsRestoredAlone = "Original computer settings restored.";

std::string readyMessage(const std::vector<configurationRoute>& routes) {
  configuration chosen;
  chosen.Routes = routes;
  return "Ready for " + toolNames(chosen) + ". Keep your Tolva connected.";
}

}  // namespace

std::string text::keptEdits(const std::vector<std::string>& kept) {
  if (kept.empty()) return {};
  std::string out = " Kept your own values of ";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i == 0 ? "" : ", ") + kept[i];
  return out + ".";
}

result<const configuration*> toolActions::authorizedLocked() const {
  const configuration* c = c_.state_.selected();
  if (c_.closing_ || c == nullptr || !c_.state_.active || c_.session_.expired(clock::now())) {
    return fail(authorizationRequired);
  }
  return c;
}

result<> toolActions::applyToolsLocked(const toolList& tools) {
  auto c = authorizedLocked();
  if (!c) return fail(c.error());
  auto routes = selectedRoutes(**c, tools);
  if (!routes) return fail(routes.error());
  std::vector<std::string> applied;
  for (const configurationRoute& r : *routes) applied.push_back(r.Target);
  auto plans = c_.toolConnection_.prepare(c_.state_.applied_tools, **c, *routes);
  if (!plans) return fail(plans.error());
  if (auto dropped = c_.toolConnection_.drop(c_.state_, applied); !dropped) return dropped;
  if (auto written = c_.toolConnection_.write(*plans, applied); !written) {
    // The end of the connection restores every runtime backup, those just written too.
    c_.endConnectionLocked(text::toolsNotApplied);
    return written;
  }
  c_.toolConnection_.noteBackup(c_.state_);
  c_.state_.applied_tools = std::move(applied);
  c_.state_.phase = phase::active;
  c_.state_.error.clear();
  c_.state_.message = readyMessage(*routes);
  return {};
}

result<> toolActions::applyAutomaticTools(std::uint64_t generation) {
  std::lock_guard lock(c_.mu);
  if (generation != c_.session_.generation())
    return fail("Connection changed. Scan again to authorize.");
  const configuration* c = c_.state_.selected();
  if (c == nullptr) return fail("Configuration not found.");
  auto tools = c_.toolConnection_.automaticTools(*c);
  if (!tools) return fail(tools.error());
  return applyToolsLocked(std::move(*tools));
}

result<> toolActions::saveTools(std::string_view id, std::string_view packageHash,
                                const toolList& tools) {
  std::lock_guard lock(c_.mu);
  const configuration* c = c_.state_.selected();
  if (c_.closing_ || c == nullptr || c->ID != id || c->Hash != packageHash) {
    return fail(reviewAfterChange);
  }
  if (!tools || tools->empty()) {
    return fail("Choose at least one tool. Use Stop connection to disconnect all tools.");
  }
  if (auto routes = selectedRoutes(*c, tools); !routes) return fail(routes.error());
  if (c_.state_.active) return applyToolsLocked(tools);
  // Not connected: the choice takes effect at the next connection.
  if (auto saved = c_.toolConnection_.rememberTools(*tools); !saved) return saved;
  c_.state_.error.clear();
  return {};
}

result<> toolActions::applyConnectionForTools(const toolList& tools) {
  std::lock_guard lock(c_.mu);
  return applyToolsLocked(tools);
}

result<> toolActions::restoreConnection() {
  {
    std::lock_guard lock(c_.mu);
    if (!c_.toolConnection_.hasBackup()) return fail("No backup available.");
  }
  // stop takes mu and the link's lock itself; its end of the connection restores the runtime
  // backups, the rest follow here.
  std::vector<std::string> kept = c_.ending().stop().kept;
  std::lock_guard lock(c_.mu);
  auto rest = c_.toolConnection_.restorePending(c_.state_);
  if (!rest) return fail(rest.error());
  kept.insert(kept.end(), rest->begin(), rest->end());
  c_.state_.restore_error.clear();
  c_.state_.applied_tools.clear();
  c_.state_.message = settingsRestoredAlone + text::keptEdits(kept);
  return {};
}

}  // namespace quorvex::runtime
