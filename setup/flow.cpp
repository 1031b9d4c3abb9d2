#include "setup/flow.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "host/common/files.h"
#include "setup/manifest.h"
#include "setup/program.h"
#include "setup/safe.h"
#include "setup/setup_log.h"
#include "setup/uuid.h"
#include "setup/verify.h"

namespace quorvex::setup {
namespace {

namespace fs = std::filesystem;

struct places {
  std::string tools;      // ~/.quorvex/tools
  std::string installed;  // ~/.quorvex/tools/console-<version>-<arch>
};

// For the key "linux-amd64" and version "1.2", the last dash is at 5, so arch is "amd64" and
// installed ends in "/console-1.2-amd64". A key without a dash would be used whole, since npos + 1
// wraps to 0.
places placesFor(const setupEnvironment& env, const SetupManifest& m) {
  std::string tools = (fs::path(env.home) / ".quorvex/tools").string();
  std::string arch = env.platformKey.substr(env.platformKey.rfind('-') + 1);
  return {tools, tools + "/console-" + m.version + "-" + arch};
}

// Step 2: automatic startup that already runs this version's private copy needs no question.
// What the file holds only matters when it exists; an unreadable one reads as empty.
std::optional<question> questionFor(const std::string& definition, const std::string& version) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as an existing
  // definition and does not lead to the first-setup question.
  if (!fs::exists(fs::symlink_status(definition, ec))) return firstSetupQuestion();
  auto text = readWhole(definition);
  // The dash after the version ends it: "automatic-1.2-" is not found in "automatic-1.2.1-amd64",
  // so a longer version with the same beginning still asks for an update.
  if (text && text->find("automatic-" + version + "-") != std::string::npos) return std::nullopt;
  return updateQuestion();
}

// An unpacking folder this old belongs to no setup still running: one that was killed left it,
// with a copy of the host tool, perhaps cut short. A younger one may be a setup's beside this.
constexpr std::chrono::hours abandonedUnpacking{1};

void sweepAbandonedUnpacking(const std::string& tools) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - abandonedUnpacking;
  for (fs::directory_iterator it(tools, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code e;
    // A link named so is not ours to follow: only its own folders go.
    if (!it->path().filename().string().starts_with(".setup-") || !it->is_directory(e) ||
        it->is_symlink(e) || it->last_write_time(e) > cutoff) {
      continue;
    }
    fs::remove_all(it->path(), e);
  }
}

// Removes the unpacking folder on every way out once it exists.
class unpackingFolder {
 public:
  static result<unpackingFolder> create(const std::string& tools) {
    auto id = randomUUID();
    if (!id) return fail(id.error());
    std::string path = tools + "/.setup-" + *id;
    // The parent must exist already: nothing above it is created here.
    if (::mkdir(path.c_str(), 0700) != 0) return fail(systemError("mkdir " + path, errno));
    return unpackingFolder(path);
  }
  // Clearing the source's path leaves its destructor nothing to delete; otherwise moving the
  // object out of create() could remove the folder while it is still in use.
  unpackingFolder(unpackingFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  unpackingFolder(const unpackingFolder&) = delete;
  ~unpackingFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  explicit unpackingFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Steps 8 to 11: the archive verified, unpacked, the host tool in it verified and installed.
result<> installFromArchive(const setupEnvironment& env, const SetupAsset& asset, const places& at,
                            const setupLog& log) {
  std::string archive = (fs::path(*env.resources) / asset.archive).string();
  auto bytes = readWhole(archive);
  if (!bytes) return fail(bytes.error());
  if (auto ok = verifyArchive(*bytes, asset); !ok) return ok;
  auto folder = unpackingFolder::create(at.tools);
  if (!folder) return fail(folder.error());
  if (auto ok = env.unpack(archive, *bytes, folder->path(), log.fd()); !ok) return ok;
  std::string unpacked = folder->path() + "/quorvex";
  if (auto ok = safe(unpacked); !ok) return ok;
  auto console = readWhole(unpacked);
  if (!console) return fail(console.error());
  if (auto ok = verifyConsole(*console, asset); !ok) return ok;
  // Executable before the rename: a setup killed just after it leaves a program that runs, not
  // one whose digest is right and whose every later start is refused.
  if (auto ok = files::atomicWrite(at.installed, *console, 0700); !ok) return ok;
  return files::setMode(at.installed, 0700);
}

// Steps 6 to 12, with the log open.
result<> install(const setupEnvironment& env, const SetupManifest& m, const places& at,
                 const setupLog& log) {
  auto asset = selectAsset(m, env.platformKey);
  if (!asset) return fail(asset.error());
  if (!env.resources) return fail(filesMissing);
  if (auto ok = safe(at.installed); !ok) return ok;
  if (!alreadyInstalled(at.installed, *asset)) {
    if (auto ok = installFromArchive(env, *asset, at, log); !ok) return ok;
  } else if (auto ok = files::setMode(at.installed, 0700); !ok) {
    // The right program may have lost its mode to an earlier setup that was killed.
    return ok;
  }
  return runProgram(at.installed, {"--install-auto", "--home", env.home}, log.fd(), env.home);
}

}  // namespace

result<> setup(const setupEnvironment& env) {
  auto m = decodeManifest(env.manifest);
  if (!m) return fail(m.error());
  if (auto q = questionFor(env.agentDefinition, m->version)) {
    auto confirmed = env.ask->ask(*q);
    if (!confirmed) return fail(confirmed.error());
    if (!*confirmed) return {};
  }
  places at = placesFor(env, *m);
  if (auto ok = safe(at.tools); !ok) return ok;
  if (auto ok = files::makeDirectories(at.tools); !ok) return ok;
  sweepAbandonedUnpacking(at.tools);
  auto log = setupLog::open(at.tools + "/setup.log");
  if (!log) return fail(log.error());
  if (auto done = install(env, *m, at, *log); !done) return fail(log->failure(done.error()));
  return {};
}

}  // namespace quorvex::setup
