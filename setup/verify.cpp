#include "setup/verify.h"

#include <openssl/evp.h>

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
  // Regular files only, opened without blocking, up to a size: a FIFO in a file's place would
  // hang setup for ever, and a link to /dev/zero exhaust its memory.
  auto read = files::readFile(path, maxReadBytes);
  if (!read) return fail(read.error());
  if (!read->exists) return fail(systemError("open " + path, ENOENT));
  return std::move(read->bytes);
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
