#include "host/settings/document.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/settings/files.h"
#include "host/settings/formats.h"

namespace quorvex::settings {
namespace {

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

}  // namespace

std::string joinPath(const keyPath& path) {
  std::string joined;
  for (const std::string& key : path) {
    if (!joined.empty()) joined += '.';
    joined += key;
  }
  return joined;
}

std::string tableFieldError(std::string_view key) {
  return fmt::format("configuration field {} is not a table/object", key);
}

tree::tree(settings::tool t) : json_(json::object{}) {
  if (t == tool::codex) toml_ = std::make_unique<tomlTable>();
}
tree::~tree() = default;
tree::tree(tree&&) noexcept = default;
tree& tree::operator=(tree&&) noexcept = default;

std::optional<json::value> tree::lookup(const keyPath& path) const {
  if (toml_) return lookupToml(toml_->table, path);
  return lookupJson(json_, path);
}

result<document> readDocument(const std::string& path, tool t) {
  auto content = files::readFile(path);
  if (!content) return std::unexpected(content.error());
  return parseDocument(std::move(content->bytes), content->exists, t);
}

result<document> parseDocument(std::string raw, bool exists, tool t) {
  document doc{.tree = settings::tree(t), .raw = std::move(raw), .exists = exists};
  if (!doc.exists || blank(doc.raw)) return doc;
  if (doc.tree.isToml()) {
    auto table = decodeTomlDocument(doc.raw);
    if (!table) return std::unexpected(table.error());
    treeAccess::setToml(doc.tree, std::move(*table));
  } else {
    auto root = decodeJsonDocument(doc.raw);
    if (!root) return std::unexpected(root.error());
    treeAccess::setJson(doc.tree, std::move(*root));
  }
  return doc;
}

result<> setPath(tree& t, const keyPath& path, const json::value& v, bool remove) {
  // Each key is a level of the tree: a longer path would make a file that cannot be read again,
  // and a tree whose recursive walks overflow the stack.
  const std::size_t levels = t.isToml() ? maxTomlNesting : json::maxDepth;
  if (path.size() > levels) {
    return fail(fmt::format("configuration key path is longer than {} keys", levels));
  }
  if (toml::table* table = treeAccess::toml(t)) return setTomlPath(*table, path, v, remove);
  return setJsonPath(treeAccess::json(t), path, v, remove);
}

result<std::string> encodeDocument(const tree& t) {
  if (const toml::table* table = treeAccess::toml(t)) return encodeTomlDocument(*table);
  return encodeJsonDocument(treeAccess::json(t));
}

std::size_t nesting(const json::value& v) {
  std::size_t deepest = 0;
  if (const json::object* o = v.asObject()) {
    for (const auto& [key, item] : *o) deepest = std::max(deepest, nesting(item));
  } else if (const json::array* a = v.asArray()) {
    for (const json::value& item : *a) deepest = std::max(deepest, nesting(item));
  } else {
    return 0;
  }
  return deepest + 1;
}

bool equivalent(const json::value& a, const json::value& b) {
  return json::write(a) == json::write(b);
}

}  // namespace quorvex::settings
