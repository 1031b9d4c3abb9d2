/*
 * Picks the backup to restore next. Entries of the backup root are tried in descending name order,
 * and the first directory whose record is version 1, unrestored and of the wanted tool wins; an
 * empty tool accepts whichever CLI parseTool knows. No match, or a root that fails its checks,
 * gives an empty string.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "host/settings/backup.h"
#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> namesDescending(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

bool unrestoredFor(const fs::path& dir, std::string_view tool) {
  struct stat st;
  // lstat does not follow a link, so a symlink to a good backup fails the directory test.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!files::safePath(dir.string())) return false;
  auto tx = readTransaction(dir.string(), maxTransactionBytes);
  if (!tx || tx->Version != 1) return false;
  if (!parseTool(tx->CLI)) return false;
  if (!tool.empty() && tx->CLI != tool) return false;
  return !tx->Restored;
}

}  // namespace

std::string latestBackup(const std::string& home, std::string_view tool) {
  auto root = backupRoot(home);
  if (!root || !files::safePath(root->string())) return {};
  for (const std::string& name : namesDescending(*root)) {
    fs::path dir = *root / name;
    if (unrestoredFor(dir, tool)) return dir.string();
  }
  return {};
}

}  // namespace quorvex::settings
