#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host/common/running_executable.h"

namespace quorvex {

result<std::string> runningExecutable() {
  // The kernel's link already names the file with every link resolved.
  std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr), &std::free);
  if (!real) return fail(systemError("find the running program", errno));
  return std::string(real.get());
}

}  // namespace quorvex
