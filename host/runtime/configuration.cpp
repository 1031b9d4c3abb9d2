// Provisional: the record's JSON form and the device list's decoding, until verification lands.
#include "host/runtime/configuration.h"

namespace quorvex::runtime {
namespace {

std::vector<configurationRoute> routeList(const configuration& c) {
  if (c.Routes) return *c.Routes;
  return {{c.Target, c.Model}};
}

}  // namespace

json::value toJSON(const configuration& c) {
  json::object o{{"kind", c.Kind},         {"schema", c.Schema},     {"id", c.ID},
                 {"revision", c.Revision}, {"supplier", c.Supplier}, {"name", c.Name},
                 {"target_cli", c.Target}, {"model", c.Model},       {"gateway", c.Gateway},
                 {"demo", c.Demo},         {"package_hash", c.Hash}};
  if (c.Routes) {
    json::array routes;
    for (const auto& r : *c.Routes) {
      routes.push_back(json::value::record({{"target_cli", r.Target}, {"model", r.Model}}));
    }
    o.emplace_back("routes", std::move(routes));
  }
  return json::value::record(std::move(o));
}

result<std::vector<configuration>> decodeDeviceConfigurations(const json::value* packages) {
  std::vector<configuration> list;
  if (packages == nullptr || packages->isNull()) return list;
  const json::array* a = packages->asArray();
  if (a == nullptr) return fail("json: cannot unmarshal into list of configurations");
  for (const json::value& v : *a) {
    configuration c;
    double schema = 0;
    double revision = 0;
    auto d = json::decodeRecord(
        v, {json::textField("kind", c.Kind), json::numberField("schema", schema),
            json::textField("id", c.ID), json::numberField("revision", revision),
            json::textField("supplier", c.Supplier), json::textField("name", c.Name),
            json::textField("target_cli", c.Target), json::textField("model", c.Model),
            json::textField("gateway", c.Gateway), json::boolField("demo", c.Demo),
            json::textField("package_hash", c.Hash)});
    if (!d) return fail(d.error());
    c.Schema = static_cast<long long>(schema);
    c.Revision = static_cast<long long>(revision);
    list.push_back(std::move(c));
  }
  return list;
}

bool toolsInstalled(const configuration& c,
                    const std::function<bool(std::string_view)>& cliInstalled) {
  auto routes = routeList(c);
  if (routes.empty()) return false;
  for (const auto& r : routes) {
    if (!cliInstalled(r.Target)) return false;
  }
  return true;
}

std::string toolNames(const configuration& c) {
  std::string names;
  for (const auto& r : routeList(c)) {
    if (!names.empty()) names += " and ";
    names += r.Target == "codex" ? "Codex" : "Claude Code";
  }
  return names;
}

result<configuration> verifyConfiguration(std::string_view, std::string_view) {
  return fail("configuration trust unavailable");
}

}  // namespace quorvex::runtime
