/*
 * Supplies the background console's argument list and search path as plain values, and undoes a
 * definition write from the snapshot kept in the activation.
 */
#include "host/autostart/automatic_job.h"

#include <unistd.h>

#include <filesystem>

#include "host/common/files.h"

namespace quorvex::autostart {

std::vector<std::string> backgroundArguments(const std::string& executable,
                                             const std::string& home) {
  return {executable, "--background", "--home", home, "--ui-port", std::to_string(backgroundPort)};
}

std::string backgroundSearchPath(const std::string& home) {
  // Folders under the home come first, so a tool installed for the user wins over a system one of
  // the same name.
  std::filesystem::path h(home);
  return (h / ".local/bin").string() + ":" + (h / ".npm-global/bin").string() +
         ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
}

void rollBackDefinition(const activation& a) {
  if (!a.previous) {
    ::unlink(a.path.c_str());
    return;
  }
  (void)files::atomicWrite(a.path, *a.previous);
}

}  // namespace quorvex::autostart
