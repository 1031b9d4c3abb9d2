// JSON settings documents: one object read with exact numbers, edited in place, written in the
// tools' indented form.
#include <fmt/format.h>

#include <algorithm>

#include "host/settings/formats.h"

namespace quorvex::settings {

result<json::value> decodeJsonDocument(std::string_view text) {
  auto parsed = json::parse(text, {.mode = json::numbers::exact, .allowTrailing = true});
  if (!parsed) return std::unexpected(parsed.error());
  json::value& root = parsed->value;
  if (!root.isObject() && !root.isNull()) {
    return fail(
        fmt::format("json: cannot unmarshal {} into configuration object", json::typeName(root)));
  }
  std::string_view rest = text.substr(parsed->end);
  if (rest.find_first_not_of(" \t\n\r") != std::string_view::npos) return fail("trailing JSON");
  if (root.isNull()) return fail("configuration must be an object");
  return std::move(root);
}

std::optional<json::value> lookupJson(const json::value& root, const keyPath& path) {
  if (path.empty()) return std::nullopt;
  const json::value* current = &root;
  for (const std::string& key : path) {
    if (!current->isObject()) return std::nullopt;
    current = current->find(key);
    if (current == nullptr) return std::nullopt;
  }
  return *current;
}

result<> setJsonPath(json::value& root, const keyPath& path, const json::value& v, bool remove) {
  if (path.empty()) return {};
  json::value* current = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    json::value* next = current->find(path[i]);
    if (next == nullptr) {
      current->set(path[i], json::object{});
      next = current->find(path[i]);
    } else if (!next->isObject()) {
      return fail(tableFieldError(path[i]));
    }
    current = next;
  }
  if (remove) {
    std::erase_if(*current->asObject(),
                  [&](const json::member& m) { return m.first == path.back(); });
  } else {
    current->set(path.back(), v);
  }
  return {};
}

result<std::string> encodeJsonDocument(const json::value& root) {
  // Edits at long key paths (a restore takes its paths from the backup record) can nest the
  // tree deeper than the reader takes: such a file could not be read again.
  if (nesting(root) > json::maxDepth) {
    return fail("json: the settings would not read back as written; nothing was changed");
  }
  std::string out = json::write(root, json::layout::indented);
  out += '\n';
  return out;
}

}  // namespace quorvex::settings
