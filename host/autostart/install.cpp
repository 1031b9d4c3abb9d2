// Installation and removal, the same on every platform; the job's own steps are behind
// automaticJob.
#include <sys/stat.h>

#include "host/autostart/automatic_startup.h"
#include "host/autostart/private_executable.h"
#include "host/common/files.h"

namespace quorvex::autostart {
namespace {

// The installed definition; a missing or unreadable file counts as none.
std::optional<std::string> installedDefinition(const std::string& path) {
  auto content = files::readFile(path);
  if (!content || !content->exists) return std::nullopt;
  return std::move(content->bytes);
}

result<activation> prepare(const std::string& home, const automaticSystem& sys) {
  if (auto own = checkOwnHome(home, sys.userHome()); !own) return fail(own.error());
  auto executable = sys.executable();
  if (!executable) return fail(executable.error());
  // The definition comes first, so that a home it cannot name is refused with nothing written.
  auto bytes = sys.job->definition(home, privateExecutablePath(home));
  if (!bytes) return fail(bytes.error());
  auto copy = writePrivateExecutable(home, *executable);
  if (!copy) return fail(copy.error());
  std::string path = sys.job->definitionPath(home);
  if (auto ok = files::safePath(path); !ok) return fail(ok.error());
  activation a{.path = path,
               .bytes = std::move(*bytes),
               .previous = installedDefinition(path),
               .loaded = false};
  auto loaded = sys.job->loaded(sys.run);
  if (!loaded) return fail(loaded.error());
  a.loaded = *loaded;
  return a;
}

}  // namespace

result<> installAutomaticStartup(const std::string& home, std::ostream& out,
                                 const automaticSystem& sys) {
  auto a = prepare(home, sys);
  if (!a) return fail(a.error());
  if (auto active = sys.job->activate(*a, sys.run, sys.sleep); !active) return active;
  // The console of this very definition is running already: it shows itself in the browser.
  if (a->loaded && !a->changed()) sys.openBrowser(consoleAddress);
  out << installedNotice << "\n" << std::flush;
  return {};
}

result<> removeAutomaticStartup(const std::string& home, const automaticSystem& sys) {
  return sys.job->remove(home, sys.run);
}

bool automaticStartupInstalled(const std::string& home, const automaticJob& job) {
  std::string path = job.definitionPath(home);
  if (!files::safePath(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace quorvex::autostart
