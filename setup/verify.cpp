/*
 * Reads files whole and compares the SHA-256 of bytes with the digests in the manifest's asset.
 * The archive and the console are judged from bytes already in memory, so a caller can go on to
 * use the very bytes that were checked; only the check of an installed file reads from disk
 * itself.
 */
#include "setup/verify.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>

#include "host/common/encoding.h"
#include "host/common/files.h"

namespace quorvex::setup {

std::string digest(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // SHA-256 over memory fails only short of memory; the empty text then matches no digest.
  if (EVP_Digest(bytes.data(), bytes.size(), sum, &size, EVP_sha256(), nullptr) != 1) size = 0;
  return encoding::hexEncode(std::string_view(reinterpret_cast<const char*>(sum), size));
}

result<std::string> readWhole(const std::string& path) {
  files::descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(systemError("open " + path, errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(systemError("read " + path, errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

bool alreadyInstalled(const std::string& path, const SetupAsset& asset) {
  auto bytes = readWhole(path);
  // An unreadable file ends the expression before its bytes are used, and counts as not installed.
  return bytes && digest(*bytes) == asset.binary_sha256;
}

// The comparisons are exact: a digest written in upper case never matches.
result<> verifyArchive(std::string_view bytes, const SetupAsset& asset) {
  if (digest(bytes) != asset.sha256) return fail(archiveRejected);
  return {};
}

result<> verifyConsole(std::string_view bytes, const SetupAsset& asset) {
  if (digest(bytes) != asset.binary_sha256) return fail(consoleRejected);
  return {};
}

}  // namespace quorvex::setup
