// Signed supplier configurations: the record, its JSON forms, verification against the trust key,
// and the routes it names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/common/json.h"

namespace quorvex::runtime {

// The most payload bytes a configuration file may carry once decoded.
inline constexpr std::size_t maxPayloadBytes = 3072;
// Limits of the names shown on the device and in the consoles, in bytes.
inline constexpr std::size_t maxNameBytes = 20;
inline constexpr std::size_t maxModelBytes = 64;

struct configurationRoute {
  std::string Target;  // target_cli: "codex" or "claude-code"
  std::string Model;   // model

  bool operator==(const configurationRoute&) const = default;
};

struct configuration {
  std::string Kind;         // kind: "configuration"
  std::int64_t Schema = 0;  // schema: 1
  std::string ID;           // id
  std::int64_t Revision = 0;
  std::string Supplier;
  std::string Name;
  std::string Target;   // target_cli of the first route
  std::string Model;    // model of the first route
  std::string Gateway;  // one of the accepted gateway base URLs
  bool Demo = false;
  std::string Hash;  // package_hash: lower-case hex SHA-256 of the signed payload
  // routes: absent (the one route of Target and Model) is not the same as present and empty.
  std::optional<std::vector<configurationRoute>> Routes;

  bool operator==(const configuration&) const = default;
};

// strict: a signed payload, where a member that the record does not define fails the decoding.
// lenient: the device's list, where such members are ignored. Keys match without regard to letter
// case, later duplicates win and null leaves a member as it is (as for route profiles); schema and
// revision must be whole numbers.
enum class decoding { strict, lenient };
result<configuration> decodeConfiguration(const json::value& v, decoding mode);

// The JSON object in member order: kind, schema, id, revision, supplier, name, target_cli, model,
// gateway, demo, package_hash, routes (left out when absent).
json::value toJson(const configuration& c);

// The device's stored list (PACKAGE_LIST's packages member, or null when the reply has none):
// unknown members are ignored and missing ones left empty; a member of the wrong type fails.
result<std::vector<configuration>> decodeDeviceConfigurations(const json::value& packages);

// Verifies a signed configuration file (its payload and signature members) against the trust
// key built into the program and its gateways. Failures, the first that applies:
// "configuration trust unavailable", OpenSSL's text for an unreadable key, "invalid trust key",
// "invalid configuration file", "configuration signature rejected",
// "unsupported configuration file". The configuration's Hash is the payload's digest.
result<configuration> verifyConfiguration(std::string_view payloadText,
                                          std::string_view signatureText);
// The same against another trust key (PEM) and gateways: the emulated device and tests.
result<configuration> verifyConfiguration(std::string_view payloadText,
                                          std::string_view signatureText,
                                          std::string_view trustKeyPem,
                                          const std::array<std::string_view, 2>& gateways);

// The routes a configuration names: Routes when present (even empty), else the one route of
// Target and Model.
std::vector<configurationRoute> routeList(const configuration& c);
// Tool identifiers as the page sends them; absent (every route) is not the same as present and
// empty.
using toolList = std::optional<std::vector<std::string>>;
// The routes that a tool list chooses, in list order: every route when the list is absent. An
// empty list, or a tool that has no route left for it (named twice, or not in c), is refused.
result<std::vector<configurationRoute>> selectedRoutes(const configuration& c,
                                                       const toolList& tools);
// Whether target names one of the two tools: "codex" or "claude-code".
bool knownTool(std::string_view target);
// One or two routes, each of a known tool and no tool twice, with a model of 1 to 64 printable
// ASCII bytes; the first route is the top-level Target and Model.
bool validRoutes(const configuration& c);

// Whether the tool's command ("claude" for "claude-code", "codex" for any other) is an executable
// regular file in a directory of searchPath (colon-separated, as PATH; an empty entry is the
// working directory, as process::lookPath reads PATH).
bool cliInstalled(std::string_view tool, std::string_view searchPath);
// The same with the program search path (PATH).
bool cliInstalled(std::string_view tool);
// Whether the command of every route's tool is installed; false for a present but empty list.
bool toolsInstalled(const configuration& c, std::string_view searchPath);
bool toolsInstalled(const configuration& c);
// "Codex", "Claude Code" or both joined with " and ", in route order.
std::string toolNames(const configuration& c);

}  // namespace quorvex::runtime
