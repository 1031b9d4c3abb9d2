// The host identity and the local connection token: two files of 64 bytes, made once.
#include "host/runtime/identity.h"

#include <filesystem>

#include "host/common/files.h"
#include "host/http/token.h"
#include "host/settings/files.h"

namespace quorvex::runtime {
namespace {

constexpr std::size_t identityBytes = 64;

// The file's 64 bytes, made from the secure random source when it does not exist yet.
result<std::string> identityFile(const std::string& home, const char* name, const char* invalid) {
  const std::string path = (std::filesystem::path(home) / ".quorvex" / name).string();
  if (auto safe = files::safePath(path); !safe) return fail(safe.error());
  // One byte more than valid content, so that a longer file is told by its size.
  auto read = files::readFile(path, identityBytes + 1);
  if (!read && read.error().text().find("larger than") != std::string::npos) return fail(invalid);
  if (!read) return fail(read.error());
  if (read->exists) {
    if (read->bytes.size() != identityBytes) return fail(invalid);
    return std::move(read->bytes);
  }
  auto made = http::randomConsoleToken();
  if (!made) return fail(made.error());
  if (auto w = files::atomicWrite(path, *made); !w) return fail(w.error());
  return std::move(*made);
}

}  // namespace

result<std::string> hostIdentity(const std::string& home) {
  auto bytes = identityFile(home, "computer-id", "invalid computer identity");
  if (!bytes) return fail(bytes.error());
  return settings::digest(*bytes);
}

result<std::string> localConnectionToken(const std::string& home) {
  return identityFile(home, "local-connection-token", "Invalid local connection token.");
}

}  // namespace quorvex::runtime
