// The routes a configuration names, those a tool list chooses, their rules, and whether their
// tools are installed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/common/process.h"
#include "host/runtime/configuration.h"

namespace quorvex::runtime {
namespace {

// A model name as the device shows it: printable ASCII without blanks.
bool displayableModel(std::string_view model) {
  return !model.empty() && model.size() <= maxModelBytes && std::ranges::all_of(model, [](char c) {
    auto b = static_cast<unsigned char>(c);
    // Bytes 33 to 126 are the printable ASCII characters without the blank at 32; the bytes of a
    // multibyte UTF-8 character are 128 or more and fail.
    return b >= 33 && b <= 126;
  });
}

// Every name but claude-code gives codex, even an unknown one, so this does not check the name;
// knownTool does.
std::string_view commandOf(std::string_view tool) {
  return tool == "claude-code" ? "claude" : "codex";
}

bool executableFile(const std::string& path) {
  struct stat st {};
  // A directory can pass the X_OK test too, hence the check for a regular file; stat follows
  // symbolic links, so a link to a program counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string_view programSearchPath() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? "" : path;
}

}  // namespace

bool knownTool(std::string_view target) { return target == "codex" || target == "claude-code"; }

std::vector<configurationRoute> routeList(const configuration& c) {
  if (c.Routes) return *c.Routes;
  return {configurationRoute{c.Target, c.Model}};
}

// The result follows the order of tools, not of the configuration: routes codex and claude-code
// with tools claude-code, codex give claude-code first. An absent list selects every route, while
// a present but empty one is an error.
result<std::vector<configurationRoute>> selectedRoutes(const configuration& c,
                                                       const toolList& tools) {
  std::vector<configurationRoute> routes = routeList(c);
  if (!tools) return routes;
  if (tools->empty()) return fail("Choose at least one tool.");
  std::vector<bool> taken(routes.size(), false);
  std::vector<configurationRoute> chosen;
  for (const std::string& tool : *tools) {
    // Each route can be taken once, so with a single codex route the list codex, codex fails at
    // its second entry.
    auto free = [&](std::size_t i) { return !taken[i] && routes[i].Target == tool; };
    std::size_t i = 0;
    while (i < routes.size() && !free(i)) ++i;
    if (i == routes.size()) return fail("Choose tools included in this configuration.");
    taken[i] = true;
    chosen.push_back(routes[i]);
  }
  return chosen;
}

bool validRoutes(const configuration& c) {
  std::vector<configurationRoute> routes = routeList(c);
  if (routes.empty() || routes.size() > 2) return false;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (!knownTool(routes[i].Target) || !displayableModel(routes[i].Model)) return false;
    // Comparing with the first route is enough to find duplicates, as the size check above allows
    // at most two.
    if (i > 0 && routes[i].Target == routes[0].Target) return false;
  }
  return routes[0].Target == c.Target && routes[0].Model == c.Model;
}

bool cliInstalled(std::string_view tool, std::string_view searchPath) {
  std::string_view command = commandOf(tool);
  while (true) {
    auto colon = searchPath.find(':');
    std::string_view dir = searchPath.substr(0, colon);
    // An empty entry is the working directory, as process::lookPath reads it.
    std::string candidate = dir.empty() ? "./" : std::string(dir) + "/";
    if (executableFile(candidate + std::string(command))) return true;
    if (colon == std::string_view::npos) return false;
    // For "/usr/bin:" the first pass tries /usr/bin and leaves an empty rest, so a second pass
    // tries the working directory and ends there for want of a colon.
    searchPath.remove_prefix(colon + 1);
  }
}

// The same file that process::run would start for the command.
bool cliInstalled(std::string_view tool) { return process::lookPath(commandOf(tool)).has_value(); }

bool toolsInstalled(const configuration& c, std::string_view searchPath) {
  std::vector<configurationRoute> routes = routeList(c);
  // all_of is true for an empty list, so without the first test a configuration with no routes
  // would count as installed.
  return !routes.empty() && std::ranges::all_of(routes, [&](const configurationRoute& r) {
    return cliInstalled(r.Target, searchPath);
  });
}

bool toolsInstalled(const configuration& c) { return toolsInstalled(c, programSearchPath()); }

std::string toolNames(const configuration& c) {
  std::string names;
  for (const auto& r : routeList(c)) {
    if (!names.empty()) names += " and ";
    names += r.Target == "codex" ? "Codex" : "Claude Code";
  }
  return names;
}

}  // namespace quorvex::runtime
