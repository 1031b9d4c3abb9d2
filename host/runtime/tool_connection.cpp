// Pointing the chosen tools of a configuration at the console's relay.
#include "host/runtime/tool_connection.h"

#include <algorithm>
#include <utility>

#include "host/settings/backup.h"

namespace quorvex::runtime {
namespace {

constexpr const char* restoreFirst =
    "Restore the previous connection's settings before enabling this tool.";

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

}  // namespace

toolConnection::toolConnection(std::string home, std::string token,
                               std::function<bool(std::string_view)> cliInstalled)
    : home_(std::move(home)), token_(std::move(token)), cliInstalled_(std::move(cliInstalled)) {}

// Every plan is made before anything is written, so a tool that cannot be prepared leaves the
// others untouched. Tools already connected are not written again.
result<std::vector<settings::Plan>> toolConnection::prepare(
    const std::vector<std::string>& applied, const configuration& c,
    const std::vector<configurationRoute>& routes) const {
  std::vector<settings::Plan> plans;
  for (const configurationRoute& r : routes) {
    if (contains(applied, r.Target)) continue;
    if (!latestRuntimeBackup(home_, r.Target).empty()) return fail(restoreFirst);
    auto plan = settings::prepareRuntimeConnection(home_, runtimeProfile(c, r, address_, token_));
    if (!plan) return fail(plan.error());
    plans.push_back(std::move(*plan));
  }
  return plans;
}

// A failure leaves the failed tool listed as connected, since its settings still point at the
// relay.
result<> toolConnection::drop(runtimeState& st, const std::vector<std::string>& kept) const {
  const std::vector<std::string> applied = st.applied_tools;
  for (const std::string& tool : applied) {
    if (contains(kept, tool)) continue;
    restoreOutcome r = restoreRuntimeBackups(home_, tool);
    if (r.failed) return fail(*r.failed);
    std::erase(st.applied_tools, tool);
  }
  return {};
}

result<> toolConnection::write(const std::vector<settings::Plan>& plans,
                               const std::vector<std::string>& kept) const {
  for (const settings::Plan& plan : plans) {
    if (auto written = settings::apply(home_, plan); !written) return fail(written.error());
  }
  return rememberTools(kept);
}

}  // namespace quorvex::runtime
