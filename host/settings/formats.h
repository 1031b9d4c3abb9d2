// The two formats behind a settings tree: JSON documents as json::value objects, TOML
// documents as toml++ tables. Only document.cpp and the format files see this.
#pragma once

#include <toml++/toml.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/common/error.h"
#include "host/common/json.h"
#include "host/settings/document.h"

namespace quorvex::settings {

struct tree::tomlTable {
  toml::table table;
};

struct treeAccess {
  static json::value& json(tree& t) { return t.json_; }
  static const json::value& json(const tree& t) { return t.json_; }
  static toml::table* toml(tree& t) { return t.toml_ ? &t.toml_->table : nullptr; }
  static const toml::table* toml(const tree& t) { return t.toml_ ? &t.toml_->table : nullptr; }
  static void setJson(tree& t, json::value v) { t.json_ = std::move(v); }
  static void setToml(tree& t, toml::table table) { t.toml_->table = std::move(table); }
};

std::string tableFieldError(std::string_view key);

result<json::value> decodeJsonDocument(std::string_view text);
std::optional<json::value> lookupJson(const json::value& root, const keyPath& path);
result<> setJsonPath(json::value& root, const keyPath& path, const json::value& v, bool remove);
// Fails unless the text reads again: a tree nested deeper than the JSON reader takes.
result<std::string> encodeJsonDocument(const json::value& root);

// TOML nesting beyond this, counting header and dotted key segments, arrays and inline tables,
// is refused before toml++ parses it.
constexpr std::size_t maxTomlNesting = 256;
result<> checkTomlNesting(std::string_view text);

// The text as toml++ is given it: characters beyond ASCII in basic strings as their escapes,
// refused outside strings and comments (toml++ 3.3 cannot tell whether some are white space).
result<std::string> tomlParserText(std::string_view text);

result<toml::table> decodeTomlDocument(std::string_view text);
// Fails unless text parses to a tree equal to root: the last guard before a TOML file is shown
// or written.
result<> readsBackAs(std::string_view text, const toml::table& root);
std::optional<json::value> lookupToml(const toml::table& root, const keyPath& path);
result<> setTomlPath(toml::table& root, const keyPath& path, const json::value& v, bool remove);
result<std::string> encodeTomlDocument(const toml::table& root);

}  // namespace quorvex::settings
