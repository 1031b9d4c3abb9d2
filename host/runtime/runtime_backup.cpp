// Backups that a runtime connection left behind: how they are recognised and put back.
#include <algorithm>

#include "host/runtime/tool_connection.h"
#include "host/settings/backup.h"
#include "host/settings/url.h"

namespace quorvex::runtime {
namespace {

// The relay's address as a change may have written it: plain HTTP to 127.0.0.1 on a given port,
// no path but "/v1", nothing else. Records written before runtime_connection existed are known
// by this address alone.
bool localRelayAddress(std::string_view text) {
  auto u = settings::parseURL(text);
  return u && u->scheme == "http" && u->hostname() == "127.0.0.1" && !u->port().empty() &&
         !u->hasUser && u->query.empty() && u->fragment.empty() &&
         (u->path.empty() || u->path == "/v1");
}

std::string joined(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

// The address a change points the tool at, when it is a change of the tool's base URL.
std::optional<std::string> baseURLOf(std::string_view cli, const settings::Change& c) {
  if (!c.After) return std::nullopt;
  const std::string path = joined(c.Path);
  if (cli == "claude-code" && path == "env.ANTHROPIC_BASE_URL" && c.After->isString()) {
    return *c.After->asString();
  }
  if (cli == "codex" && path == "model_providers.quorvex" && c.After->isObject()) {
    const json::value* url = c.After->find("base_url");
    if (url != nullptr && url->isString()) return *url->asString();
  }
  return std::nullopt;
}

}  // namespace

bool runtimeTransaction(const settings::Transaction& tx) {
  if (tx.Runtime) return true;
  for (const settings::Change& c : tx.Changes) {
    std::optional<std::string> url = baseURLOf(tx.CLI, c);
    if (url && localRelayAddress(*url)) return true;
  }
  return false;
}

std::string latestRuntimeBackup(const std::string& home, std::string_view tool) {
  std::string dir = settings::latestBackup(home, tool);
  if (dir.empty()) return {};
  auto tx = settings::readTransaction(dir, settings::maxTransactionBytes);
  if (!tx || !runtimeTransaction(*tx)) return {};
  return dir;
}

void noteKept(std::vector<std::string>& kept, std::string_view tool,
              const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string entry = path + " (" + std::string(tool) + ")";
    if (std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(entry);
  }
}

restoreOutcome restoreRuntimeBackups(const std::string& home, std::string_view tool) {
  restoreOutcome out;
  // Each restore marks its backup restored, so the next search finds the one before it.
  for (std::string dir = latestRuntimeBackup(home, tool); !dir.empty();
       dir = latestRuntimeBackup(home, tool)) {
    auto r = settings::restoreKeepingEdits(home, dir);
    if (!r) {
      out.failed = r.error();
      break;
    }
    noteKept(out.kept, tool, *r);
    out.restored = true;
  }
  return out;
}

result<std::vector<std::string>> restoreAnyBackup(const std::string& home, const std::string& dir) {
  auto tx = settings::readTransaction(dir, settings::maxTransactionBytes);
  if (!tx || !runtimeTransaction(*tx)) {
    if (auto r = settings::restore(home, dir); !r) return std::unexpected(r.error());
    return std::vector<std::string>{};
  }
  auto r = settings::restoreKeepingEdits(home, dir);
  if (!r) return r;
  std::vector<std::string> kept;
  noteKept(kept, tx->CLI, *r);
  return kept;
}

}  // namespace quorvex::runtime
