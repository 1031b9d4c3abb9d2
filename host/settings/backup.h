// Transactions: applying a Plan with a backup directory, and undoing it again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/common/error.h"
#include "host/settings/edits.h"
#include "host/settings/transaction.h"

namespace quorvex::settings {

// Writes the backup directory (original bytes and transaction.json) and then the new settings
// file, and logs "applied". Fails with "configuration changed since preview; rerun", before
// writing anything, when the file is no longer as the plan saw it. Gives the backup
// directory's absolute path. Call it as settings::apply: unqualified, argument-dependent lookup
// also finds std::apply.
result<std::string> apply(const std::string& home, const Plan& plan);

// Undoes one transaction: the whole former file when the settings file is still as written,
// key by key when the user edited other parts of it, and not at all when the user changed one
// of the host's own keys ("restore conflict at <path>; preserve your recent edit").
result<> restore(const std::string& home, const std::string& dir);

// The same for a change that a tool lives with while it is connected: a key that the user or
// the tool changed since stays as they left it, every key that still holds the host's value goes
// back, and one already back counts as undone. Gives the kept keys' paths, joined with full
// stops.
result<std::vector<std::string>> restoreKeepingEdits(const std::string& home,
                                                     const std::string& dir);

// Rewrites transaction.json with restored true and logs "restored".
result<> markRestored(const std::string& home, const std::string& dir, Transaction tx);

// The newest unrestored backup directory for tool ("codex" or "claude-code"; empty: either),
// or empty text when there is none.
std::string latestBackup(const std::string& home, std::string_view tool);

}  // namespace quorvex::settings
