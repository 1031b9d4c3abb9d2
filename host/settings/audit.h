// The audit log: one JSON line in ~/.quorvex/audit.jsonl for every apply and every restore.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::settings {

// Appends {"event":…,"profile":…,"time":…}. Every failure is silent: the change that is being
// logged has already succeeded.
void audit(const std::string& home, std::string_view event, std::string_view profile);

}  // namespace quorvex::settings
