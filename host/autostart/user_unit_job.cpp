// The systemctl side of the user unit: loading, starting, rolling back and removing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/autostart/user_unit.h"
#include "host/common/files.h"

namespace quorvex::autostart::systemd {
namespace {

// systemctl is-active answers 3 for a unit that is not active and 4 for one it does not know;
// anything else means that the user manager could not be asked.
constexpr int notActive = 3;
constexpr int noSuchUnit = 4;

// The manager reads unit files only when told to; after a roll-back it must read the old one.
void rollBack(const activation& a, const commandRunner& run) {
  rollBackDefinition(a);
  (void)run({"daemon-reload"});
}

std::unexpected<error> rolledBack(const activation& a, const commandRunner& run, const error& e) {
  rollBack(a, run);
  return fail(e);
}

result<> startOrRestore(const activation& a, const commandRunner& run) {
  auto first = run({"start", unitName});
  if (first) return first;
  rollBack(a, run);
  if (!a.previous) return first;
  if (auto again = run({"start", unitName}); !again) {
    return fail(again.error().wrap("new startup failed: " + first.error().text() +
                                   "; previous startup could not be restored"));
  }
  return first;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class userUnit : public automaticJob {
 public:
  std::string definitionPath(const std::string& home) const override { return unitPath(home); }
  result<std::string> definition(const std::string& home,
                                 const std::string& executable) const override {
    return automaticStartupUnit(home, executable);
  }
  result<bool> loaded(const commandRunner& run) const override {
    auto active = run({"is-active", "--quiet", unitName});
    if (active) return true;
    auto code = exitCodeOf(active.error());
    if (code == notActive || code == noSuchUnit) return false;
    return fail(active.error().wrap(
        "Automatic startup needs the systemd user manager, which did not answer"));
  }
  result<> activate(const activation& a, const commandRunner& run, const sleeper&) const override {
    return activateUserUnit(a, run);
  }
  // systemctl refuses to disable a unit whose file is gone, so a missing file ends removal.
  result<> remove(const std::string& home, const commandRunner& run) const override {
    std::string path = unitPath(home);
    if (auto ok = files::safePath(path); !ok) return ok;
    if (!exists(path)) return {};
    if (auto off = run({"disable", unitName}); !off) return off;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(systemError("remove " + path, errno));
    }
    return {};
  }
};

}  // namespace

result<> activateUserUnit(const activation& a, const commandRunner& run) {
  if (auto written = files::atomicWrite(a.path, a.bytes); !written) return written;
  if (auto read = run({"daemon-reload"}); !read) return rolledBack(a, run, read.error());
  if (auto on = run({"enable", unitName}); !on) return rolledBack(a, run, on.error());
  bool loaded = a.loaded;
  if (loaded && a.changed()) {
    auto stopped = run({"stop", unitName});
    if (!stopped) {
      return rolledBack(a, run,
                        stopped.error().wrap("could not stop the previous background program"));
    }
    loaded = false;
  }
  // Running with the same unit: start does nothing, and nothing is rolled back.
  if (loaded) return run({"start", unitName});
  return startOrRestore(a, run);
}

const automaticJob& job() {
  static const userUnit unit;
  return unit;
}

}  // namespace quorvex::autostart::systemd
