// newLocalConsole: the isolated-home check, the token and the opening state.
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "host/common/user_home.h"
#include "host/http/token.h"
#include "host/localconsole/local_console.h"

namespace quorvex::localconsole {
namespace {

// The user's home directory as the environment gives it, and where it really lies: the
// command line resolves --home through its links, so comparing the text alone would let the
// real home pass under its resolved name.
std::vector<std::string> userHomeNames() {
  std::vector<std::string> names;
  if (std::string home = userHome(); !home.empty()) names.push_back(std::move(home));
  if (!names.empty()) {
    if (char* real = realpath(names.front().c_str(), nullptr)) {
      names.emplace_back(real);
      std::free(real);
    }
  }
  return names;
}

bool isUserHome(const std::string& home) {
  for (const auto& name : userHomeNames()) {
    if (home == name) return true;
  }
  return false;
}

}  // namespace

result<std::unique_ptr<localConsole>> newLocalConsole(const std::string& home, bool demo,
                                                      settingsOps ops) {
  if (demo && isUserHome(home)) {
    return fail("demo requires an explicit isolated --home directory");
  }
  auto token = http::randomConsoleToken();
  if (!token) return fail(token.error());
  auto console = std::make_unique<localConsole>(home, std::move(*token), std::move(ops));
  if (auto r = console->open(demo); !r) return fail(r.error());
  return console;
}

}  // namespace quorvex::localconsole
