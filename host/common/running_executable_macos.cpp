#include <mach-o/dyld.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/common/running_executable.h"

namespace quorvex {

result<std::string> runningExecutable() {
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size
  std::string path(size, '\0');
  if (_NSGetExecutablePath(path.data(), &size) != 0) return fail("find the running program");
  // The loader's path may run through links (a Homebrew link, the private copy's caller).
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return fail(systemError("find the running program", errno));
  return std::string(real.get());
}

}  // namespace quorvex
