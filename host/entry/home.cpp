#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host/common/build_settings.h"
#include "host/common/user_home.h"
#include "host/entry/run.h"

namespace quorvex::entry {
options defaultOptions() {
  options o;
  o.home = userHome();
  o.server = std::string(build::defaultServer());
  return o;
}

result<std::string> resolveHome(const std::string& home) {
  // realpath makes the path absolute and resolves every link in one step; it needs the path
  // to exist, which is what we want for a home.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(home.c_str(), nullptr), &std::free);
  if (!real) return fail(systemError(home.empty() ? "home" : home, errno));
  return std::string(real.get());
}

}  // namespace quorvex::entry
