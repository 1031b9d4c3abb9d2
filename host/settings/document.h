// Settings documents: reading a tool's settings file into a tree, editing it at key paths and
// encoding it again.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/common/json.h"
#include "host/settings/tool.h"

namespace quorvex::settings {

// A list of keys, one per level from the root; the last names the entry.
using keyPath = std::vector<std::string>;

// "a.b.c", as conflicts name a key path.
std::string joinPath(const keyPath& path);

// The settings tree of one file. A JSON document is a json::value object whose numbers keep
// their source text. A TOML document stays in toml++'s own tree, so that dates, times and the
// integer/float kinds of untouched entries survive as they were; only the values at edited key
// paths cross over, in their JSON form (a TOML date reads as its text).
class tree {
 public:
  // An empty table for the tool's format: TOML for Codex, JSON for Claude Code.
  explicit tree(settings::tool t);
  ~tree();
  tree(tree&&) noexcept;
  tree& operator=(tree&&) noexcept;

  bool isToml() const { return toml_ != nullptr; }

  // The value at path in JSON form, or nothing when a key before the last does not hold a
  // table or the last key is absent.
  std::optional<json::value> lookup(const keyPath& path) const;

  struct tomlTable;  // toml++'s table, kept out of this header

 private:
  friend struct treeAccess;  // the readers, editors and writers of both formats

  json::value json_;
  std::unique_ptr<tomlTable> toml_;
};

struct document {
  settings::tree tree;
  std::string raw;      // the bytes as read; empty when the file does not exist
  bool exists = false;  // true also for a file of white space only (an empty tree)
};

// Reads a settings file after safePath: TOML for Codex, JSON for Claude Code. A missing
// file is an empty document; a JSON file that is null fails with "configuration must be an
// object", one with more than one value with "trailing JSON".
result<document> readDocument(const std::string& path, tool t);

// The same for bytes already read (exists: whether the file was there).
result<document> parseDocument(std::string raw, bool exists, tool t);

// Sets the value at path, or removes the key when remove is true (a missing key is no error).
// Missing tables on the way are created, also for a removal; a key on the way that holds
// anything but a table fails with "configuration field <key> is not a table/object". A path
// longer than the format's reader nests (512 keys for JSON, 256 for TOML) fails: a backup record
// may name any path.
result<> setPath(tree& t, const keyPath& path, const json::value& v, bool remove);

// The document's bytes: TOML with keys in ascending order, plain entries before sub-tables;
// or JSON indented by two blanks, keys in byte order, numbers as kept, one trailing line feed.
// The tree knows the format it was read in.
result<std::string> encodeDocument(const tree& t);

// Levels of objects and arrays from v down, v's own included; 0 for any other value.
std::size_t nesting(const json::value& v);

// True when both values encode to the same compact JSON (keys sorted, numbers as kept text).
bool equivalent(const json::value& a, const json::value& b);

}  // namespace quorvex::settings
