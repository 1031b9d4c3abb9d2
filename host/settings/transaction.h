// The record of one applied settings change, kept as transaction.json in its backup directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/common/json.h"
#include "host/settings/files.h"
#include "host/settings/tool.h"

namespace quorvex::settings {

// One edited key path.
struct Change {
  std::vector<std::string> Path;     // path
  json::value Before;                // before: the former value; null when there was none
  bool Exists = false;               // exists: a value was found at the path
  std::optional<json::value> After;  // after: the value set; none for a removal (null)
};

struct Transaction {
  int Version = 1;              // version
  std::string Target;           // target: ".codex/config.toml" or ".claude/settings.json"
  std::string CLI;              // cli: "codex" or "claude-code"
  std::string ProfileID;        // profile_id
  bool OriginalExists = false;  // original_exists
  std::string OriginalHash;     // original_hash: digest of the file before
  std::string AfterHash;        // after_hash: digest of the bytes written
  std::vector<Change> Changes;  // changes, in the order applied
  bool Restored = false;        // restored
  bool Runtime = false;         // runtime_connection, left out when false
};

// The settings file of a tool, relative to the home: ".codex/config.toml" or
// ".claude/settings.json".
std::string_view settingsTarget(tool t);

// A record larger than this is not one the host wrote: backups are searched only among smaller
// ones, so apply never writes a larger one.
constexpr std::size_t maxTransactionBytes = 65536;

// transaction.json's form: keys in field order, indented by two blanks, no trailing line feed.
std::string encodeTransaction(const Transaction& tx);

// Reads the record back; keys it does not define are ignored. Values keep their number text,
// so that a restore puts 1.50 back as 1.50.
result<Transaction> decodeTransaction(std::string_view text);

// transaction.json of a backup directory, after safePath; a file over limit bytes is refused.
result<Transaction> readTransaction(const std::string& dir,
                                    std::size_t limit = files::maxFileBytes);

}  // namespace quorvex::settings
