// Tool-specific edits: which keys a route changes in each tool's settings, prepared as a Plan
// without writing anything.
#pragma once

#include <string>

#include "host/common/error.h"
#include "host/settings/profile.h"
#include "host/settings/transaction.h"

namespace quorvex::settings {

// A prepared, unwritten settings change. It describes the file as it was when prepared;
// apply refuses it when the file has changed since.
struct Plan {
  std::string Path;     // absolute path of the tool's settings file
  std::string Before;   // the file's bytes as read; empty when it did not exist
  std::string After;    // the new bytes, as encodeDocument writes them
  bool Exists = false;  // the file existed when the plan was made
  Transaction Tx;       // the record of this change
};

// Validates the route, then prepares the classic change: the tool pointed straight at the
// provider with the provider's credential.
result<Plan> prepare(const std::string& home, const Profile& route);

// Requires the route's base_url to be the local relay (http://127.0.0.1:<port>, with "/v1"
// for Codex and no path for Claude Code), validates the rest, then prepares the runtime change.
result<Plan> prepareRuntimeConnection(const std::string& home, const Profile& route);

// The common worker of both; it does not validate.
result<Plan> prepareDocument(const std::string& home, bool runtime, const Profile& route);

}  // namespace quorvex::settings
