// The tools that a connection of a configuration would connect, and the user's saved choice.
#include <filesystem>

#include "host/common/files.h"
#include "host/common/json.h"
#include "host/runtime/tool_connection.h"
#include "host/settings/backup.h"

namespace quorvex::runtime {
namespace {

std::string preferencesPath(const std::string& home) {
  return (std::filesystem::path(home) / ".quorvex" / "automatic-tools.json").string();
}

}  // namespace

result<std::vector<std::string>> toolConnection::automaticTools(const configuration& c) const {
  const std::string path = preferencesPath(home_);
  if (auto safe = files::safePath(path); !safe) return fail(safe.error());
  auto read = files::readFile(path);
  if (!read) return fail(read.error());
  std::vector<std::string> tools;
  if (!read->exists) {
    for (const configurationRoute& r : routeList(c)) {
      if (!settings::latestBackup(home_, r.Target).empty()) tools.push_back(r.Target);
    }
    if (tools.empty()) {
      for (const configurationRoute& r : routeList(c)) {
        if (cliInstalled_(r.Target)) tools.push_back(r.Target);
      }
    }
    if (tools.empty()) return fail("Install a supported tool before using this configuration.");
    return tools;
  }
  auto parsed = json::parse(read->bytes);
  const json::array* saved = parsed ? parsed->value.asArray() : nullptr;
  if (parsed && parsed->value.isNull()) saved = nullptr;
  if (!parsed || (!parsed->value.isNull() && saved == nullptr)) {
    return fail("Invalid saved tool preferences.");
  }
  if (saved != nullptr) {
    for (const json::value& t : *saved) {
      if (!t.isString()) return fail("Invalid saved tool preferences.");
    }
    for (const json::value& t : *saved) {
      for (const configurationRoute& r : routeList(c)) {
        if (r.Target == *t.asString()) tools.push_back(r.Target);
      }
    }
  }
  if (tools.empty()) return fail("This configuration does not include your selected tools.");
  return tools;
}

result<> toolConnection::rememberTools(const std::vector<std::string>& tools) const {
  const std::string path = preferencesPath(home_);
  if (auto safe = files::safePath(path); !safe) return fail(safe.error());
  return files::atomicWrite(path, json::write(json::array(tools.begin(), tools.end())) + "\n");
}

}  // namespace quorvex::runtime
