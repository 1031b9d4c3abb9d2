// The launch agent's property list.
#include <filesystem>

#include "host/autostart/launch_agent.h"
#include "host/autostart/plist_writer.h"

namespace quorvex::autostart::launchd {
namespace {

// launchd leaves at least this many seconds between two starts of the job, so a console that fails
// at once is not restarted in a tight loop.
constexpr long long throttleSeconds = 30;

plist::array strings(const std::vector<std::string>& texts) {
  plist::array a;
  for (const std::string& t : texts) a.push_back({t});
  return a;
}

}  // namespace

std::string plistPath(const std::string& home) {
  return (std::filesystem::path(home) / "Library/LaunchAgents" / (std::string(jobLabel) + ".plist"))
      .string();
}

// Mind the order: backgroundArguments takes the executable first and the home second, and as both
// are strings the compiler would accept a swap.
result<std::string> automaticStartupPlist(const std::string& home, const std::string& executable) {
  plist::dict top = {
      {"Label", {std::string(jobLabel)}},
      {"ProgramArguments", {strings(backgroundArguments(executable, home))}},
      {"RunAtLoad", {true}},
      // Restarted only after an unsuccessful exit: a console that stops on purpose stays stopped.
      {"KeepAlive", {plist::dict{{"SuccessfulExit", {false}}}}},
      {"ThrottleInterval", {throttleSeconds}},
      {"ProcessType", {std::string("Background")}},
      {"AssociatedBundleIdentifiers", {strings({jobLabel})}},
      {"StandardOutPath", {std::string("/dev/null")}},
      {"StandardErrorPath", {std::string("/dev/null")}},
      {"EnvironmentVariables", {plist::dict{{"PATH", {backgroundSearchPath(home)}}}}},
  };
  // Installation compares these bytes with the installed file, so content that varied between runs
  // would make a repeated installation stop and reload a running console.
  return plist::write(top);
}

}  // namespace quorvex::autostart::launchd
