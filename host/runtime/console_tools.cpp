// The console's tool actions: the automatic connection after authorization, the page's choice,
// its apply and its restore. Each holds mu while the tool connection writes the settings.
#include <string>
#include <vector>

#include "host/runtime/runtime_console.h"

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

// Gives an empty string when nothing was kept, so callers can append it unconditionally. The
// leading space is there because it follows a finished sentence: {"a", "b"} gives " Kept your own
// values of a, b."
std::string text::keptEdits(const std::vector<std::string>& kept) {
  if (kept.empty()) return {};
  std::string out = " Kept your own values of ";
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i == 0 ? "" : ", ") + kept[i];
  return out + ".";
}

// Succeeds only with a selected configuration, an active state and an unexpired session, and not
// while closing. The pointer leads to the configuration held by state_, so it is good only while
// mu stays held and the profiles are not replaced.
result<const configuration*> runtimeConsole::authorizedLocked() const {
  const configuration* c = state_.selected();
  if (closing_ || c == nullptr || !state_.active || session_.expired(clock::now())) {
    return fail(authorizationRequired);
  }
  return c;
}

// The caller holds mu. Authorization, routes and plans are all settled before drop and write, so a
// bad choice fails before either is called. The fields of state_ that report success change only
// after the write has succeeded.
result<> runtimeConsole::applyToolsLocked(const toolList& tools) {
  auto c = authorizedLocked();
  if (!c) return fail(c.error());
  auto routes = selectedRoutes(**c, tools);
  if (!routes) return fail(routes.error());
  std::vector<std::string> applied;
  for (const configurationRoute& r : *routes) applied.push_back(r.Target);
  auto plans = tools_.prepare(state_.applied_tools, **c, *routes);
  if (!plans) return fail(plans.error());
  // Tools that are no longer chosen are let go before the new ones are written; applied holds the
  // targets that stay.
  if (auto dropped = tools_.drop(state_, applied); !dropped) return dropped;
  if (auto written = tools_.write(*plans, applied); !written) {
    // The end of the connection restores every runtime backup, those just written too.
    endConnectionLocked(text::toolsNotApplied);
    return written;
  }
  // From here nothing can fail, so applied_tools, phase and message change together under mu.
  tools_.noteBackup(state_);
  state_.applied_tools = std::move(applied);
  state_.phase = phase::active;
  state_.error.clear();
  state_.message = readyMessage(*routes);
  return {};
}

// The generation is the one the caller was authorized under. Checking it under the same lock as
// the apply means a connection replaced in the meantime cannot have its tools set by the older
// caller.
result<> runtimeConsole::applyAutomaticTools(std::uint64_t generation) {
  std::lock_guard lock(mu);
  if (generation != session_.generation())
    return fail("Connection changed. Scan again to authorize.");
  const configuration* c = state_.selected();
  if (c == nullptr) return fail("Configuration not found.");
  auto tools = tools_.automaticTools(*c);
  if (!tools) return fail(tools.error());
  return applyToolsLocked(std::move(*tools));
}

result<> runtimeConsole::saveTools(std::string_view id, std::string_view packageHash,
                                   const toolList& tools) {
  std::lock_guard lock(mu);
  const configuration* c = state_.selected();
  // Both values must match what the page showed: the same ID with another Hash is a changed
  // configuration, and a choice made for the old one is refused.
  if (closing_ || c == nullptr || c->ID != id || c->Hash != packageHash) {
    return fail(reviewAfterChange);
  }
  if (!tools || tools->empty()) {
    return fail("Choose at least one tool. Use Stop connection to disconnect all tools.");
  }
  // Checked here as well as in applyToolsLocked, because the path without a connection never gets
  // there and would otherwise remember a choice that the configuration cannot route.
  if (auto routes = selectedRoutes(*c, tools); !routes) return fail(routes.error());
  if (state_.active) return applyToolsLocked(tools);
  // Not connected: the choice takes effect at the next connection.
  if (auto saved = tools_.rememberTools(*tools); !saved) return saved;
  state_.error.clear();
  return {};
}

result<> runtimeConsole::applyConnectionForTools(const toolList& tools) {
  std::lock_guard lock(mu);
  return applyToolsLocked(tools);
}

// Works in three steps: look for a backup under mu, stop with mu free, then take mu again for the
// remaining restores. Without a backup it fails before stop, so the connection is left as it was.
result<> runtimeConsole::restoreConnection() {
  {
    std::lock_guard lock(mu);
    if (!tools_.hasBackup()) return fail("No backup available.");
  }
  // stop takes mu and the link's lock itself; its end of the connection restores the runtime
  // backups, the rest follow here.
  std::vector<std::string> kept = stop().kept;
  std::lock_guard lock(mu);
  auto rest = tools_.restorePending(state_);
  if (!rest) return fail(rest.error());
  // Joins the values kept by stop with those kept here, so that the one message names both.
  kept.insert(kept.end(), rest->begin(), rest->end());
  state_.restore_error.clear();
  state_.applied_tools.clear();
  state_.message = settingsRestoredAlone + text::keptEdits(kept);
  return {};
}

}  // namespace quorvex::runtime
