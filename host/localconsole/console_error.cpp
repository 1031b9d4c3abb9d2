/*
 * Turns an error into one of a few fixed texts by searching its text for keywords in table order,
 * with a general text when none occurs. The page thus shows none of the error's own wording.
 */
#include "host/localconsole/console_error.h"

#include <array>
#include <string_view>

namespace quorvex::localconsole {
namespace {

struct rule {
  std::string_view keyword;
  std::string_view text;
};

// The first rule whose keyword the error's text contains wins.
constexpr std::array<rule, 6> rules{{
    {"configuration changed",
     "Configuration changed since the preview. Read it again before applying."},
    {"restore conflict",
     "These settings changed after setup. Restore stopped to preserve your edits."},
    {"confirmation", "Device confirmation expired or was not completed. Try again."},
    {"deadline", "Device confirmation expired or was not completed. Try again."},
    {"storage", "Storage is unavailable. Check the original TF card, then restart the device."},
    {"symlink", "The configuration directory contains a symlink. Check it before trying again."},
}};

constexpr std::string_view otherwise =
    "Could not complete this action. Check the device connection and configuration files.";

}  // namespace

// The search is case-sensitive. "no demo confirmation pending" contains "confirmation" and gives
// the text about an expired confirmation; "device not ready" matches no rule and gives the general
// one.
std::string consoleError(const error& e) {
  for (const rule& r : rules) {
    if (e.text().find(r.keyword) != std::string::npos) return std::string(r.text);
  }
  return std::string(otherwise);
}

}  // namespace quorvex::localconsole
