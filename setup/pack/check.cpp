/*
 * Takes each platform of a manifest through selection, archive digest, unpacking and host tool
 * digest, stopping at the first failure. Every platform unpacks into its own temporary folder, so
 * one platform's files cannot satisfy another's check.
 */
#include "setup/pack/check.h"

#include <stdlib.h>

#include <filesystem>

#include "setup/manifest.h"
#include "setup/unpack.h"
#include "setup/verify.h"

namespace quorvex::setup::pack {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one unpacking, removed on every way out.
class scratchFolder {
 public:
  scratchFolder() {
    // mkdtemp overwrites the X's in place, so it needs a writable buffer; on failure path_ stays
    // empty, which checkPlatform tests.
    std::string pattern = (fs::temp_directory_path() / "quorvex-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~scratchFolder() {
    // With the error_code overload a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

result<> checkPlatform(const std::string& resources, const SetupManifest& m,
                       const std::string& key) {
  auto asset = selectAsset(m, key);
  if (!asset) return fail(asset.error());
  std::string archive = (fs::path(resources) / asset->archive).string();
  auto bytes = readWhole(archive);
  if (!bytes) return fail(bytes.error());
  if (auto ok = verifyArchive(*bytes, *asset); !ok) return ok;
  scratchFolder folder;
  if (folder.path().empty()) return fail("no folder to unpack into");
  // No log exists here, hence -1. On macOS a scratch path without "/.quorvex/" becomes ditto's
  // working directory whole, since find returns npos.
  if (auto ok = unpackArchive(archive, *bytes, folder.path(), -1); !ok) return ok;
  auto console = readWhole(folder.path() + "/quorvex");
  if (!console) return fail(console.error());
  return verifyConsole(*console, *asset);
}

}  // namespace

result<> checkPackage(const std::string& resources, const std::string& manifestBase64,
                      std::ostream& out) {
  auto m = decodeManifest(manifestBase64);
  if (!m) return fail(m.error());
  // Without this, an empty map would skip the loop and pass with nothing checked.
  if (m->platforms.empty()) return fail("the manifest names no platform");
  for (const auto& entry : m->platforms) {
    const std::string& key = entry.first;
    if (auto ok = checkPlatform(resources, *m, key); !ok)
      return fail(key + ": " + ok.error().text());
    out << key << ": " << entry.second.archive << " and its quorvex pass the launcher's checks\n";
  }
  return {};
}

}  // namespace quorvex::setup::pack
