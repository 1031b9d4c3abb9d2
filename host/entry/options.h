// The command-line options of quorvex, as parsed from its flags.
#pragma once

#include <string>

namespace quorvex::entry {

struct options {
  std::string home;
  std::string port;
  std::string server;
  bool status = false;
  bool pair = false;
  bool dryRun = false;
  std::string profile;
  std::string restore;
  bool list = false;
  std::string switchTo;
  bool unbind = false;
  bool ui = false;
  bool uiDemo = false;
  long long uiPort = 0;
  bool noOpen = false;
  bool background = false;
  bool installAuto = false;
  bool removeAuto = false;
};

}  // namespace quorvex::entry
