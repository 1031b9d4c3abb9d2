#include "host/settings/edits.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "host/settings/document.h"
#include "host/settings/files.h"
#include "host/settings/paths.h"
#include "host/settings/url.h"

namespace quorvex::settings {
namespace {

// One key path to change. A removal has no after; a conditional edit is made only when the
// key is already there.
struct edit {
  keyPath path;
  std::optional<json::value> after;
  bool onlyIfPresent = false;
};

// Stands in for the relay's plain-HTTP address while the rest of a runtime route is validated;
// never written anywhere.
constexpr std::string_view runtimePlaceholderURL = "https://runtime-bridge.invalid/v1";

std::vector<edit> codexEdits(const Profile& route) {
  json::object headers{{"Authorization", "Bearer " + route.Key}};
  json::object provider{
      {"name", route.Name},
      {"base_url", route.BaseURL},
      {"wire_api", "responses"},
      {"requires_openai_auth", false},
      {"http_headers", std::move(headers)},
  };
  return {
      {{"model"}, route.Model},
      {{"model_provider"}, "quorvex"},
      {{"model_providers", "quorvex"}, std::move(provider)},
  };
}

std::vector<edit> claudeEdits(const Profile& route, bool runtime) {
  std::vector<edit> edits{
      {{"env", "ANTHROPIC_BASE_URL"}, route.BaseURL},
      {{"env", "ANTHROPIC_MODEL"}, route.Model},
  };
  if (route.Auth == "api-key") {
    edits.push_back({{"env", "ANTHROPIC_API_KEY"}, route.Key});
    edits.push_back({{"env", "ANTHROPIC_AUTH_TOKEN"}, std::nullopt});
  } else {
    edits.push_back({{"env", "ANTHROPIC_AUTH_TOKEN"}, route.Key});
    edits.push_back({{"env", "ANTHROPIC_API_KEY"}, std::nullopt});
  }
  if (!runtime) return edits;
  edits.push_back({{"model"}, route.Model});
  for (std::string_view word : {"FABLE", "OPUS", "SONNET", "HAIKU"}) {
    std::string key = "ANTHROPIC_DEFAULT_" + std::string(word) + "_MODEL";
    edits.push_back({{"env", key}, route.Model});
    edits.push_back({{"env", key + "_NAME"}, route.Name});
  }
  edits.push_back({{"env", "CLAUDE_CODE_SUBAGENT_MODEL"}, route.Model});
  edits.push_back({{"env", "ANTHROPIC_SMALL_FAST_MODEL"}, route.Model, true});
  edits.push_back({{"env", "ANTHROPIC_REASONING_MODEL"}, route.Model, true});
  return edits;
}

bool localRelay(const Profile& route) {
  auto u = parseURL(route.BaseURL);
  std::string_view wantedPath = parseTool(route.Target) == tool::claudeCode ? "" : "/v1";
  return u && u->scheme == "http" && u->hostname() == "127.0.0.1" && !u->port().empty() &&
         u->path == wantedPath && !u->hasUser && u->query.empty() && u->fragment.empty();
}

// The levels that transaction.json puts around a change's values: the record, its changes
// list, and the change itself.
constexpr std::size_t recordLevels = 3;
constexpr std::size_t maxValueNesting = json::maxDepth - recordLevels;

// What apply records, restore must read back: a value nested too deep for the record's reader
// is refused before anything is shown or written.
result<> fitsRecord(const Change& c) {
  if (nesting(c.Before) <= maxValueNesting) return {};
  return fail(fmt::format(
      "configuration field {} is nested deeper than {} levels, more than a backup can hold",
      joinPath(c.Path), maxValueNesting));
}

// Records what each edit finds, then makes it, in order, on the tree as the earlier edits left it.
result<std::vector<Change>> applyEdits(tree& t, const std::vector<edit>& edits) {
  std::vector<Change> changes;
  for (const edit& e : edits) {
    std::optional<json::value> found = t.lookup(e.path);
    if (e.onlyIfPresent && !found) continue;
    Change c{.Path = e.path,
             .Before = found.value_or(json::value()),
             .Exists = found.has_value(),
             .After = e.after};
    if (auto ok = fitsRecord(c); !ok) return std::unexpected(ok.error());
    if (auto ok = setPath(t, e.path, e.after.value_or(json::value()), !e.after); !ok) {
      return std::unexpected(ok.error());
    }
    changes.push_back(std::move(c));
  }
  return changes;
}

}  // namespace

result<Plan> prepareDocument(const std::string& home, bool runtime, const Profile& route) {
  auto base = files::absolutePath(home);
  if (!base) return std::unexpected(base.error());
  // Callers have validated the route, so its target names one of the tools.
  std::optional<tool> t = parseTool(route.Target);
  if (!t) return fail("unsupported CLI/protocol/auth combination");
  std::string target(settingsTarget(*t));
  std::string path = (*base / target).string();
  auto doc = readDocument(path, *t);
  if (!doc) return std::unexpected(doc.error());
  auto edits = *t == tool::codex ? codexEdits(route) : claudeEdits(route, runtime);
  auto changes = applyEdits(doc->tree, edits);
  if (!changes) return std::unexpected(changes.error());
  auto after = encodeDocument(doc->tree);
  if (!after) return std::unexpected(after.error());
  Transaction tx{.Version = 1,
                 .Target = target,
                 .CLI = route.Target,
                 .ProfileID = route.ID,
                 .OriginalExists = doc->exists,
                 .OriginalHash = digest(doc->raw),
                 .AfterHash = digest(*after),
                 .Changes = std::move(*changes),
                 .Restored = false,
                 .Runtime = runtime};
  if (encodeTransaction(tx).size() > maxTransactionBytes) {
    return fail(fmt::format("the backup record of this change would be larger than {} bytes",
                            maxTransactionBytes));
  }
  return Plan{.Path = std::move(path),
              .Before = std::move(doc->raw),
              .After = std::move(*after),
              .Exists = doc->exists,
              .Tx = std::move(tx)};
}

result<Plan> prepare(const std::string& home, const Profile& route) {
  if (auto ok = route.Validate(); !ok) return std::unexpected(ok.error());
  return prepareDocument(home, false, route);
}

result<Plan> prepareRuntimeConnection(const std::string& home, const Profile& route) {
  if (!localRelay(route)) return fail("runtime must use the local bridge");
  Profile probe = route;
  probe.BaseURL = runtimePlaceholderURL;
  if (auto ok = probe.Validate(); !ok) return std::unexpected(ok.error());
  return prepareDocument(home, true, route);
}

}  // namespace quorvex::settings
