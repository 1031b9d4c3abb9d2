// The user unit's file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/autostart/user_unit.h"
#include "host/common/encoding.h"

namespace quorvex::autostart::systemd {
namespace {

// systemd restarts the console this long after an unsuccessful exit, as launchd's throttle does.
constexpr int restartSeconds = 30;

bool holdsControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Whether systemd takes the text as UTF-8: well formed (no overlong forms, no surrogates, nothing
// above U+10FFFF) and without noncharacters (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF), which it
// refuses as well. It drops a setting holding anything else, even through an escape in an
// environment value.
bool systemdUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = p[i] < 0x80 ? 1 : encoding::utf8Length(p + i, s.size() - i);
    if (n == 0) return false;
    char32_t point = n == 1 ? p[i] : p[i] & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) point = point << 6 | (p[i + k] & 0x3F);
    if ((point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE) return false;
    i += n;
  }
  return true;
}

// Why a unit cannot hold the path as an argument and in the environment, if it cannot. systemd
// reads C escapes there, but an environment value must still be UTF-8 without control characters.
std::optional<std::string> argumentRefusal(std::string_view path) {
  if (holdsControl(path)) return "it holds a control character";
  if (!systemdUtf8(path)) return "it is not UTF-8 text that systemd accepts";
  return std::nullopt;
}

// The same for the program's path, which systemd takes only absolute and refuses, once the quotes
// and escapes are read, when it holds a quote or a backslash.
std::optional<std::string> programRefusal(std::string_view path) {
  if (auto why = argumentRefusal(path)) return why;
  if (path.empty() || path.front() != '/') return "the program's path must be absolute";
  if (path.find_first_of("\"'\\") != std::string_view::npos) {
    return "systemd refuses quotes and backslashes in the path of the program it starts";
  }
  return std::nullopt;
}

// One word in double quotes, read back by systemd as s. Inside the quotes it reads C escapes;
// after them it expands specifiers (%) in every setting, and variables ($) in the arguments of a
// command line but not in the program's path, so each stands for itself here.
std::string quotedWord(std::string_view s, bool variables) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && variables) out += '$';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string unitPath(const std::string& home) {
  return (std::filesystem::path(home) / ".config/systemd/user" / unitName).string();
}

result<std::string> automaticStartupUnit(const std::string& home, const std::string& executable) {
  auto why = argumentRefusal(home);
  const std::string* refused = &home;
  if (!why) {
    why = programRefusal(executable);
    refused = &executable;
  }
  if (why) return fail("a systemd unit cannot carry the path " + *refused + ": " + *why);

  std::vector<std::string> words = backgroundArguments(executable, home);
  // The program's path is read without variables but argv[0] with them, so a path holding a $
  // is given twice: "@path" runs path with the next word as argv[0].
  std::string command =
      executable.find('$') == std::string::npos
          ? quotedWord(executable, false)
          : quotedWord("@" + executable, false) + " " + quotedWord(words[0], true);
  for (std::size_t i = 1; i < words.size(); ++i) command += " " + quotedWord(words[i], true);
  // Type=exec: a start succeeds only once the program has been started, so that a new unit
  // that cannot run is noticed and rolled back.
  return "[Unit]\n"
         "Description=QUORVEX background console\n"
         "\n"
         "[Service]\n"
         "Type=exec\n"
         "ExecStart=" +
         command +
         "\n"
         "Environment=" +
         quotedWord("PATH=" + backgroundSearchPath(home), false) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=" +
         std::to_string(restartSeconds) +
         "\n"
         "StandardInput=null\n"
         "StandardOutput=null\n"
         "StandardError=null\n"
         "\n"
         "[Install]\n"
         "WantedBy=default.target\n";
}

}  // namespace quorvex::autostart::systemd
