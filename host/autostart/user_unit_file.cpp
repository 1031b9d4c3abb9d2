// The user unit's file.
#include <filesystem>

#include "host/autostart/user_unit.h"

namespace quorvex::autostart::systemd {
namespace {

// systemd restarts the console this long after an unsuccessful exit, as launchd's throttle does.
constexpr int restartSeconds = 30;

bool hasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// One word in double quotes. systemd reads C escapes inside the quotes and expands specifiers
// (%) in every setting and variables ($) in command lines, so each stands for itself here.
std::string quoted(const std::string& s, bool commandLine) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$' && commandLine) out += '$';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string unitPath(const std::string& home) {
  return (std::filesystem::path(home) / ".config/systemd/user" / unitName).string();
}

result<std::string> automaticStartupUnit(const std::string& home, const std::string& executable) {
  for (const std::string* p : {&home, &executable}) {
    if (hasControl(*p)) return fail("a systemd unit cannot name the path " + *p);
  }
  std::string command;
  for (const std::string& word : backgroundArguments(executable, home)) {
    command += (command.empty() ? "" : " ") + quoted(word, true);
  }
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
         quoted("PATH=" + backgroundSearchPath(home), false) +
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
