// The launchctl side of the launch agent: loading, starting, rolling back and removing.
#include <unistd.h>

#include <cerrno>

#include "host/autostart/launch_agent.h"
#include "host/common/files.h"

namespace quorvex::autostart::launchd {
namespace {

std::unexpected<error> rolledBack(const activation& a, const error& e) {
  rollBackDefinition(a);
  return fail(e);
}

// Step 5 of activation: a failed bootstrap puts the previous definition back and loads it
// again, so that an update that cannot start leaves the old agent running.
result<> bootstrapOrRestore(const activation& a, const commandRunner& run, const sleeper& sleep) {
  auto first = bootstrapAutomaticJob(a.path, run, sleep);
  if (first) return first;
  rollBackDefinition(a);
  if (!a.previous) return first;
  if (auto again = bootstrapAutomaticJob(a.path, run, sleep); !again) {
    return fail(again.error().wrap("new startup failed: " + first.error().text() +
                                   "; previous startup could not be restored"));
  }
  return first;
}

class launchAgent : public automaticJob {
 public:
  std::string definitionPath(const std::string& home) const override { return plistPath(home); }
  result<std::string> definition(const std::string& home,
                                 const std::string& executable) const override {
    return automaticStartupPlist(home, executable);
  }
  // launchctl print fails for a job that is not loaded, and for nothing else worth telling.
  result<bool> loaded(const commandRunner& run) const override {
    return run({"print", serviceTarget()}).has_value();
  }
  result<> activate(const activation& a, const commandRunner& run,
                    const sleeper& sleep) const override {
    return activateAutomaticJob(a, run, sleep);
  }
  result<> remove(const std::string& home, const commandRunner& run) const override {
    std::string path = plistPath(home);
    if (auto ok = files::safePath(path); !ok) return ok;
    if (auto off = run({"disable", serviceTarget()}); !off) return off;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(systemError("remove " + path, errno));
    }
    return {};
  }
};

}  // namespace

std::string automaticDomain() { return "gui/" + std::to_string(::getuid()); }

std::string serviceTarget() { return automaticDomain() + "/" + jobLabel; }

result<> bootstrapAutomaticJob(const std::string& plistPath, const commandRunner& run,
                               const sleeper& sleep) {
  for (int runs = 1;; ++runs) {
    auto done = run({"bootstrap", automaticDomain(), plistPath});
    if (done || exitCodeOf(done.error()) != busyExitCode || runs == bootstrapRuns) return done;
    sleep(bootstrapRetryWait);
  }
}

result<> activateAutomaticJob(const activation& a, const commandRunner& run, const sleeper& sleep) {
  if (auto written = files::atomicWrite(a.path, a.bytes); !written) return written;
  // Enabled on every installation: a removal leaves the service disabled.
  if (auto on = run({"enable", serviceTarget()}); !on) return rolledBack(a, on.error());
  bool loaded = a.loaded;
  if (loaded && a.changed()) {
    auto out = run({"bootout", serviceTarget()});
    if (!out) {
      return rolledBack(a, out.error().wrap("could not stop the previous background program"));
    }
    loaded = false;
  }
  // The same definition is running already or merely stopped: no roll-back, nothing changed.
  if (loaded) return run({"kickstart", serviceTarget()});
  return bootstrapOrRestore(a, run, sleep);
}

const automaticJob& job() {
  static const launchAgent agent;
  return agent;
}

}  // namespace quorvex::autostart::launchd
