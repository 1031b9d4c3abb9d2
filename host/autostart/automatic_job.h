// What the two platforms' background jobs share: the job's name, what it runs, and the
// interface through which installation drives launchd or the systemd user manager.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/autostart/command_runner.h"
#include "host/common/error.h"

namespace quorvex::autostart {

inline constexpr const char* jobLabel = "app.quorvex.console";
inline constexpr int backgroundPort = 8791;
inline constexpr const char* consoleAddress = "http://127.0.0.1:8791/";

// The background console's command line: the private executable, "--background", "--home",
// home, "--ui-port", "8791".
std::vector<std::string> backgroundArguments(const std::string& executable,
                                             const std::string& home);

// The program search path of the background console, where it looks for the tools' commands.
std::string backgroundSearchPath(const std::string& home);

// One installation's view of the job's definition file.
struct activation {
  std::string path;                     // the definition file
  std::string bytes;                    // the new definition
  std::optional<std::string> previous;  // the installed one; none when missing or unreadable
  bool loaded = false;                  // whether the job manager runs the job now
  bool changed() const { return !previous || *previous != bytes; }
};

// Puts the previous definition back: deletes the file when there was none, else writes the
// previous bytes again. Failures are ignored, since the failure being rolled back is the one
// reported.
void rollBackDefinition(const activation& a);

// The background job on one platform.
class automaticJob {
 public:
  virtual ~automaticJob() = default;
  // The definition file under a home.
  virtual std::string definitionPath(const std::string& home) const = 0;
  // The definition's bytes for a home and the private executable; the same inputs always give
  // the same bytes.
  virtual result<std::string> definition(const std::string& home,
                                         const std::string& executable) const = 0;
  // Whether the job manager has the job loaded. Fails only when the manager cannot be asked.
  virtual result<bool> loaded(const commandRunner& run) const = 0;
  // Writes the new definition and starts the job with it, rolling back on failure.
  virtual result<> activate(const activation& a, const commandRunner& run,
                            const sleeper& sleep) const = 0;
  // Keeps the job from starting again and deletes its definition; a running job keeps running.
  virtual result<> remove(const std::string& home, const commandRunner& run) const = 0;
};

}  // namespace quorvex::autostart
