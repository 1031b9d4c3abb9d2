// The configuration record's JSON forms: decoding (strict for signed payloads, lenient for the
// device's list) and encoding in member order.
#include "host/runtime/configuration.h"

#include <charconv>
#include <cmath>

namespace quorvex::runtime {
namespace {

// The first argument is the JSON type name, or "number" with the written value when the type fits
// but the value does not, as in "cannot unmarshal number 1.5 into field revision of type integer".
std::unexpected<error> typeError(std::string_view what, std::string_view key,
                                 std::string_view type) {
  return fail("json: cannot unmarshal " + std::string(what) + " into field " + std::string(key) +
              " of type " + std::string(type));
}

// A number without fraction or exponent that fits 64 bits; a number read loosely (no kept text)
// needs a whole value in range.
std::optional<std::int64_t> wholeNumber(const json::number& n) {
  if (n.text.empty()) {
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // 2^63 is exact as a double but the largest 64-bit integer is not, so the upper bound is
    // exclusive while -2^63 itself passes. NaN fails the first comparison and infinity the range,
    // so the cast below never meets a value it cannot hold.
    if (std::trunc(n.value) != n.value || n.value < -limit || n.value >= limit) return std::nullopt;
    return static_cast<std::int64_t>(n.value);
  }
  std::int64_t whole = 0;
  const char* end = n.text.data() + n.text.size();
  auto [stop, ec] = std::from_chars(n.text.data(), end, whole);
  // Parsing stops at the first character that is no digit: "1.5" gives 1 with stop at the point,
  // so it is refused, as is "1e3". Digits beyond 64 bits set ec.
  if (ec != std::errc() || stop != end) return std::nullopt;
  return whole;
}

json::field integerField(std::string_view key, std::int64_t& target) {
  // The closure holds a reference to target and a view of key, so both must outlive the field.
  // Target is written only after each check has passed; null or a failure leaves it as it was.
  return {key, [key, &target](const json::value& v) -> result<> {
            if (v.isNull()) return {};
            const json::number* n = v.asNumber();
            if (n == nullptr) return typeError(json::typeName(v), key, "integer");
            auto whole = wholeNumber(*n);
            if (!whole) return typeError("number " + json::write(v), key, "integer");
            target = *whole;
            return {};
          }};
}

result<configurationRoute> decodeRoute(const json::value& v, json::recordOptions options) {
  configurationRoute route;
  std::vector<json::field> fields{
      json::textField("target_cli", route.Target),
      json::textField("model", route.Model),
  };
  if (auto ok = json::decodeRecord(v, fields, options); !ok) return std::unexpected(ok.error());
  return route;
}

json::field routesField(std::string_view key,
                        std::optional<std::vector<configurationRoute>>& target,
                        json::recordOptions options) {
  return {key, [key, &target, options](const json::value& v) -> result<> {
            if (v.isNull()) return {};
            const json::array* items = v.asArray();
            if (items == nullptr) return typeError(json::typeName(v), key, "array");
            // Collected apart, so a bad item leaves target untouched and a repeated member
            // replaces the list instead of adding to it. An empty array still sets target, which
            // keeps it distinct from an absent one.
            std::vector<configurationRoute> routes;
            for (const auto& item : *items) {
              auto route = decodeRoute(item, options);
              if (!route) return std::unexpected(route.error());
              routes.push_back(std::move(*route));
            }
            target = std::move(routes);
            return {};
          }};
}

// Written from its text: a double holds whole numbers exactly only up to 2^53, and schema and
// revision may be any 64-bit number.
json::value integer(std::int64_t n) {
  return json::number{static_cast<double>(n), std::to_string(n)};
}

json::value routeJson(const configurationRoute& r) {
  return json::value::record({{"target_cli", r.Target}, {"model", r.Model}});
}

}  // namespace

// Only member names and types are judged here; a schema of 2 or a negative revision decodes
// without error.
result<configuration> decodeConfiguration(const json::value& v, decoding mode) {
  configuration c;
  // Routes get the same options, so an extra member inside a route fails a strict decoding too.
  json::recordOptions options{.strict = mode == decoding::strict, .caseInsensitive = true};
  std::vector<json::field> fields{
      json::textField("kind", c.Kind),
      integerField("schema", c.Schema),
      json::textField("id", c.ID),
      integerField("revision", c.Revision),
      json::textField("supplier", c.Supplier),
      json::textField("name", c.Name),
      json::textField("target_cli", c.Target),
      json::textField("model", c.Model),
      json::textField("gateway", c.Gateway),
      json::boolField("demo", c.Demo),
      json::textField("package_hash", c.Hash),
      routesField("routes", c.Routes, options),
  };
  if (auto ok = json::decodeRecord(v, fields, options); !ok) return std::unexpected(ok.error());
  return c;
}

json::value toJson(const configuration& c) {
  json::object members{
      {"kind", c.Kind},
      {"schema", integer(c.Schema)},
      {"id", c.ID},
      {"revision", integer(c.Revision)},
      {"supplier", c.Supplier},
      {"name", c.Name},
      {"target_cli", c.Target},
      {"model", c.Model},
      {"gateway", c.Gateway},
      {"demo", c.Demo},
      {"package_hash", c.Hash},
  };
  // Tests presence, not size: an empty list is written as "routes":[] and decodes back to an equal
  // record.
  if (c.Routes) {
    json::array routes;
    for (const auto& r : *c.Routes) routes.push_back(routeJson(r));
    members.emplace_back("routes", std::move(routes));
  }
  return json::value::record(std::move(members));
}

result<std::vector<configuration>> decodeDeviceConfigurations(const json::value& packages) {
  std::vector<configuration> list;
  if (packages.isNull()) return list;
  const json::array* items = packages.asArray();
  if (items == nullptr) {
    return fail("json: cannot unmarshal " + std::string(json::typeName(packages)) +
                " into configuration list");
  }
  for (const auto& item : *items) {
    auto c = decodeConfiguration(item, decoding::lenient);
    // One bad entry fails the whole list; the entries decoded before it are dropped.
    if (!c) return std::unexpected(c.error());
    list.push_back(std::move(*c));
  }
  return list;
}

}  // namespace quorvex::runtime
