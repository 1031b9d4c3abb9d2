// Automatic startup of the background console at login: installed by `quorvex --install-auto`,
// removed by `--remove-auto` and the console's "Turn off automatic startup". A launchd agent on
// macOS, a systemd user unit on Linux, behind one interface.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "host/autostart/automatic_job.h"
#include "host/autostart/command_runner.h"
#include "host/common/error.h"

namespace quorvex::autostart {

inline constexpr const char* installedNotice =
    "QUORVEX opens automatically when you connect. You can turn this off in Help.";

// Everything installation reaches outside the home; tests put fakes in its place.
struct automaticSystem {
  const automaticJob* job = nullptr;
  commandRunner run;  // the job manager: /bin/launchctl, or systemctl --user
  sleeper sleep;
  std::function<result<std::string>()> executable;  // the running program, links resolved
  std::function<std::string()> userHome;            // the user's home as the system tells it
  std::function<void(const std::string&)> openBrowser;
};

// The real job manager, program and browser of this platform.
automaticSystem systemAutomatic();

// Copies the running program to its private path, writes the job's definition and has the job
// manager start it, then prints installedNotice. A job that was running with the same definition
// already is started if need be, and its console page is opened.
result<> installAutomaticStartup(const std::string& home, std::ostream& out,
                                 const automaticSystem& sys = systemAutomatic());

// Disables the job and deletes its definition; the private copies stay.
result<> removeAutomaticStartup(const std::string& home,
                                const automaticSystem& sys = systemAutomatic());

// Whether the job's definition file exists under the home, reached without a symbolic link. The
// job manager is not asked.
bool automaticStartupInstalled(const std::string& home,
                               const automaticJob& job = *systemAutomatic().job);

// What automatic startup installs on this platform, for the usage text.
const char* automaticStartupKind();

}  // namespace quorvex::autostart
