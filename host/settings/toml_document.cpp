// TOML settings documents: toml++'s own table, edited in place, with values crossing to and
// from their JSON form only at edited key paths.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "host/settings/formats.h"

namespace quorvex::settings {
namespace {

// A float's text that reads back as a float, also in JSON-to-TOML conversion: 1 becomes 1.0.
std::string floatText(double d) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

template <class T>
std::string printed(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

json::value fromNumber(double d) {
  // JSON has no infinities or NaN; their TOML text is kept as a string.
  if (!std::isfinite(d)) return json::value(std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf"));
  return json::number{d, floatText(d)};
}

json::value toJson(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: {
      json::object members;
      for (auto&& [key, child] : *n.as_table()) members.emplace_back(key.str(), toJson(child));
      return members;
    }
    case toml::node_type::array: {
      json::array items;
      for (const toml::node& child : *n.as_array()) items.push_back(toJson(child));
      return items;
    }
    case toml::node_type::string:
      return n.as_string()->get();
    case toml::node_type::integer: {
      int64_t i = n.as_integer()->get();
      return json::number{static_cast<double>(i), std::to_string(i)};
    }
    case toml::node_type::floating_point:
      return fromNumber(n.as_floating_point()->get());
    case toml::node_type::boolean:
      return n.as_boolean()->get();
    // JSON has no dates: they cross over as their TOML text, so a date at an edited key path
    // that a key-by-key restore puts back returns as a string.
    case toml::node_type::date:
      return printed(*n.as_date());
    case toml::node_type::time:
      return printed(*n.as_time());
    case toml::node_type::date_time:
      return printed(*n.as_date_time());
    default:
      return json::value();
  }
}

// An integer when the kept text is written as one and fits 64 bits; a float otherwise.
std::optional<int64_t> integerOf(const json::number& n) {
  if (n.text.empty()) {
    if (std::trunc(n.value) != n.value || std::fabs(n.value) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(n.value);
  }
  int64_t i = 0;
  const char* end = n.text.data() + n.text.size();
  auto [ptr, ec] = std::from_chars(n.text.data(), end, i);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return i;
}

result<> appendTo(toml::array& items, const json::value& v);

// Sets key in parent to v as a native TOML value, table or array. Written out for tables and
// arrays separately: toml++ has no public way to insert a prepared node of unknown type.
result<> insertInto(toml::table& parent, const std::string& key, const json::value& v) {
  if (const bool* b = v.asBool()) {
    parent.insert_or_assign(key, *b);
  } else if (const json::number* n = v.asNumber()) {
    if (auto i = integerOf(*n)) {
      parent.insert_or_assign(key, *i);
    } else {
      parent.insert_or_assign(key, n->value);
    }
  } else if (const std::string* s = v.asString()) {
    parent.insert_or_assign(key, *s);
  } else if (const json::array* a = v.asArray()) {
    toml::array items;
    for (const json::value& item : *a) {
      if (auto ok = appendTo(items, item); !ok) return ok;
    }
    parent.insert_or_assign(key, std::move(items));
  } else if (const json::object* o = v.asObject()) {
    toml::table members;
    for (const auto& [name, item] : *o) {
      if (auto ok = insertInto(members, name, item); !ok) return ok;
    }
    parent.insert_or_assign(key, std::move(members));
  } else {
    return fail("null has no TOML form");
  }
  return {};
}

// The same for an array element, through a one-entry table so that the conversion is written once.
result<> appendTo(toml::array& items, const json::value& v) {
  toml::table holder;
  if (auto ok = insertInto(holder, "v", v); !ok) return ok;
  toml::node* node = holder.get("v");
  if (toml::table* t = node->as_table()) {
    items.push_back(std::move(*t));
  } else if (toml::array* a = node->as_array()) {
    items.push_back(std::move(*a));
  } else {
    node->visit([&](auto&& scalar) {
      if constexpr (toml::is_value<decltype(scalar)>) items.push_back(scalar.get());
    });
  }
  return {};
}

// toml++ describes a fault with the text it saw ("expected '=', saw 'x'", "... while trying to
// interpret 'token'"); that text may be part of a credential, so the description stops before
// it. The line and column still say where the fault is.
std::string withoutInput(std::string_view description) {
  for (std::string_view marker : {", saw", " saw ", " interpret '"}) {
    std::size_t at = description.find(marker);
    if (at != std::string_view::npos) description = description.substr(0, at);
  }
  return std::string(description);
}

bool sameNode(const toml::node& a, const toml::node& b);

bool sameTable(const toml::table& a, const toml::table& b) {
  if (a.size() != b.size()) return false;
  for (auto&& [key, child] : a) {
    const toml::node* other = b.get(key.str());
    if (other == nullptr || !sameNode(child, *other)) return false;
  }
  return true;
}

// Equality of two trees, where a NaN equals a NaN: the written text must read back as the tree
// that was meant, and "nan" does.
bool sameNode(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  if (const toml::table* t = a.as_table()) return sameTable(*t, *b.as_table());
  if (const toml::array* items = a.as_array()) {
    const toml::array& others = *b.as_array();
    if (items->size() != others.size()) return false;
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (!sameNode((*items)[i], others[i])) return false;
    }
    return true;
  }
  if (const auto* f = a.as_floating_point()) {
    double x = f->get();
    double y = b.as_floating_point()->get();
    return (std::isnan(x) && std::isnan(y)) || std::memcmp(&x, &y, sizeof x) == 0;
  }
  switch (a.type()) {
    case toml::node_type::string:
      return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer:
      return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean:
      return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date:
      return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time:
      return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time:
      return a.as_date_time()->get() == b.as_date_time()->get();
    default:
      return false;
  }
}

}  // namespace

result<toml::table> decodeTomlDocument(std::string_view text) {
  if (auto ok = checkTomlNesting(text); !ok) return std::unexpected(ok.error());
  auto parserText = tomlParserText(text);
  if (!parserText) return std::unexpected(parserText.error());
  try {
    return toml::parse(*parserText);
  } catch (const toml::parse_error& e) {
    return fail(fmt::format("toml: line {}, column {}: {}", e.source().begin.line,
                            e.source().begin.column, withoutInput(e.description())));
  } catch (const std::exception& e) {
    return fail(fmt::format("toml: {}", e.what()));
  }
}

result<> readsBackAs(std::string_view text, const toml::table& root) {
  auto again = decodeTomlDocument(text);
  if (!again || !sameNode(*again, root)) {
    return fail("toml: the settings would not read back as written; nothing was changed");
  }
  return {};
}

std::optional<json::value> lookupToml(const toml::table& root, const keyPath& path) {
  if (path.empty()) return std::nullopt;
  const toml::node* current = &root;
  for (const std::string& key : path) {
    const toml::table* table = current->as_table();
    if (table == nullptr) return std::nullopt;
    current = table->get(key);
    if (current == nullptr) return std::nullopt;
  }
  return toJson(*current);
}

result<> setTomlPath(toml::table& root, const keyPath& path, const json::value& v, bool remove) {
  if (path.empty()) return {};
  toml::table* current = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    toml::node* next = current->get(path[i]);
    if (next == nullptr) {
      next = &current->insert(path[i], toml::table{}).first->second;
    } else if (!next->is_table()) {
      return fail(tableFieldError(path[i]));
    }
    current = next->as_table();
  }
  if (remove) {
    current->erase(path.back());
    return {};
  }
  auto ok = insertInto(*current, path.back(), v);
  if (!ok) return fail(ok.error().wrap(joinPath(path)));
  return {};
}

}  // namespace quorvex::settings
