#include "host/autostart/private_executable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/common/build_settings.h"
#include "host/common/files.h"

namespace quorvex::autostart {
namespace {

// Larger than any build of the host tool, sanitized ones included; the read is refused beyond.
constexpr std::size_t maxExecutableBytes = std::size_t{1} << 30;

std::string resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

result<> checkOwnHome(const std::string& home, const std::string& systemHome) {
  // A home the system cannot tell, or that does not resolve, is no match either.
  std::string own = systemHome.empty() ? std::string() : resolved(systemHome);
  if (own.empty() || own != resolved(home)) return fail(notOwnHome);
  return {};
}

std::string privateExecutablePath(const std::string& home) {
  std::string name = std::string("automatic-") + build::version + "-" + build::architecture;
  return (std::filesystem::path(home) / ".quorvex/tools" / name).string();
}

result<std::string> writePrivateExecutable(const std::string& home, const std::string& executable) {
  auto bytes = files::readFile(executable, maxExecutableBytes);
  if (!bytes) return fail(bytes.error());
  if (!bytes->exists) return fail(systemError("read " + executable, ENOENT));
  std::string path = privateExecutablePath(home);
  // atomicWrite checks the path with safePath and creates .quorvex/tools with mode 0700.
  if (auto written = files::atomicWrite(path, bytes->bytes); !written) return fail(written.error());
  if (auto mode = files::setMode(path, 0700); !mode) return fail(mode.error());
  return path;
}

}  // namespace quorvex::autostart
