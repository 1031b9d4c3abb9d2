// The texts that the user reads for the runtime console's errors, found by what the error says.
#include "host/runtime/runtime_error.h"

#include <array>

namespace quorvex::runtime {
namespace {

struct userText {
  std::array<std::string_view, 3> contains;  // any of these, empty entries unused
  const char* shown;
};

// The first row that applies wins.
constexpr std::array userTexts = {
    userText{{"Device confirmation expired"},
             "Device confirmation timed out. Scan again, then press BOOT when CONFIRM appears."},
    userText{{"device_not_enrolled"},
             "This Tolva needs supplier registration. Its public identity is available in Help."},
    userText{{"expired", "inactive", "authorization_required"},
             "Authorization ended. Scan again with the Tolva connected."},
    userText{{"signature"},
             "Configuration signature rejected. Use a file from a registered supplier."},
};

}  // namespace

std::string runtimeError(const error& err) {
  const std::string& t = err.text();
  for (const userText& row : userTexts) {
    for (std::string_view word : row.contains) {
      if (!word.empty() && t.find(word) != std::string::npos) return row.shown;
    }
  }
  return t;
}

}  // namespace quorvex::runtime
