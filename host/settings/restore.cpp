#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/common/file_system.h"
#include "host/settings/audit.h"
#include "host/settings/backup.h"
#include "host/settings/document.h"
#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {
namespace {

namespace fs = std::filesystem;

result<fs::path> backupDirectory(const std::string& home, const std::string& dir) {
  auto root = backupRoot(home);
  if (!root) return root;
  auto abs = files::absolutePath(dir);
  if (!abs) return abs;
  std::string rel = abs->lexically_relative(*root).string();
  if (rel.empty() || rel.starts_with("..") || rel == ".") {
    return fail("backup must be under this user's QUORVEX backup directory");
  }
  return abs;
}

result<> checkRecord(const Transaction& tx) {
  if (tx.Version != 1 || tx.Restored) return fail("unsupported or already restored backup");
  std::optional<tool> t = parseTool(tx.CLI);
  if (!t) return fail("invalid backup CLI");
  if (tx.Target != settingsTarget(*t)) return fail("invalid backup target");
  return {};
}

result<> findConflict(const tree& t, const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    std::optional<json::value> found = t.lookup(c.Path);
    bool conflict = c.After ? !found || !equivalent(*found, *c.After) : found.has_value();
    if (conflict) {
      return fail(
          fmt::format("restore conflict at {}; preserve your recent edit", joinPath(c.Path)));
    }
  }
  return {};
}

result<> writeTree(const document& doc, const std::string& path) {
  auto bytes = encodeDocument(doc.tree);
  if (!bytes) return std::unexpected(bytes.error());
  return files::atomicWrite(path, *bytes);
}

// The user edited other parts of the file: only the host's keys go back.
result<> undoKeys(document& doc, const std::vector<Change>& changes, const std::string& path) {
  for (const Change& c : changes) {
    if (auto ok = setPath(doc.tree, c.Path, c.Before, !c.Exists); !ok) return ok;
  }
  return writeTree(doc, path);
}

// Where a key stands since the change that the record describes.
enum class keyState { host, undone, edited };

keyState stateOf(const tree& t, const Change& c) {
  std::optional<json::value> found = t.lookup(c.Path);
  bool host = c.After ? found && equivalent(*found, *c.After) : !found;
  if (host) return keyState::host;
  bool undone = c.Exists ? found && equivalent(*found, c.Before) : !found;
  return undone ? keyState::undone : keyState::edited;
}

// Puts back each key that still holds the host's value, passes over those already back (a
// restore cut short before its record was marked) and keeps the others as whoever changed them
// left them. Gives the kept ones' paths.
result<std::vector<std::string>> undoHostKeys(document& doc, const std::vector<Change>& changes,
                                              const std::string& path) {
  std::vector<std::string> kept;
  bool changed = false;
  for (const Change& c : changes) {
    switch (stateOf(doc.tree, c)) {
      case keyState::host:
        if (auto ok = setPath(doc.tree, c.Path, c.Before, !c.Exists); !ok) {
          return std::unexpected(ok.error());
        }
        changed = true;
        break;
      case keyState::undone:
        break;
      case keyState::edited:
        kept.push_back(joinPath(c.Path));
        break;
    }
  }
  if (changed) {
    if (auto ok = writeTree(doc, path); !ok) return std::unexpected(ok.error());
  }
  return kept;
}

// The file is exactly as the host wrote it: the whole former file goes back.
result<> undoFile(const fs::path& dir, const Transaction& tx, const std::string& path) {
  if (!tx.OriginalExists) {
    if (files::current().unlink(path.c_str()) != 0)
      return fail(systemError("remove " + path, errno));
    return {};
  }
  std::string originalPath = (dir / "original").string();
  auto original = files::readFile(originalPath);
  if (!original) return std::unexpected(original.error());
  if (!original->exists) return fail(systemError("open " + originalPath, ENOENT));
  if (digest(original->bytes) != tx.OriginalHash) return fail("backup checksum mismatch");
  return files::atomicWrite(path, original->bytes);
}

// Holds an exclusive lock on a backup directory for one restore. The directory stays in place
// while transaction.json is replaced by rename, so a waiter never holds the lock of an unlinked
// file, and the record it reads once the lock is its own is the one the winner left.
class restoreLock {
 public:
  result<> take(const fs::path& dir) {
    // A directory that cannot be opened has no record to read either: the read that follows
    // reports that as it always has.
    dir_.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_) return {};
    while (::flock(dir_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return fail(systemError("lock " + dir.string(), errno));
    }
    return {};
  }

 private:
  files::descriptor dir_;  // closing it releases the lock
};

// Puts the settings file at path back as the record tx says, however it has changed since.
// Keeping edits, the paths of the keys kept as someone else left them.
result<std::vector<std::string>> undoSettingsFile(const fs::path& dir, const Transaction& tx,
                                                  const std::string& path, bool keepEdits) {
  auto content = files::readFile(path);
  if (!content) return std::unexpected(content.error());
  std::string current = digest(content->bytes);
  bool untouched = (!content->exists && !tx.OriginalExists) ||
                   (content->exists && tx.OriginalExists && current == tx.OriginalHash);
  if (untouched) return std::vector<std::string>{};  // nothing to write
  if (content->exists && current == tx.AfterHash) {
    // Bytes that are exactly what apply wrote hold every change as made, so they cannot
    // conflict; only an edited file needs its tree.
    if (auto ok = undoFile(dir, tx, path); !ok) return std::unexpected(ok.error());
    return std::vector<std::string>{};
  }
  auto doc = parseDocument(std::move(content->bytes), content->exists, *parseTool(tx.CLI));
  if (!doc) return std::unexpected(doc.error());
  if (keepEdits) return undoHostKeys(*doc, tx.Changes, path);
  if (auto ok = findConflict(doc->tree, tx.Changes); !ok) return std::unexpected(ok.error());
  if (auto ok = undoKeys(*doc, tx.Changes, path); !ok) return std::unexpected(ok.error());
  return std::vector<std::string>{};
}

// Undoes one transaction. Keeping edits, a key that someone changed since stays as they left
// it and its path is given back; otherwise such a key refuses the whole restore.
result<std::vector<std::string>> undo(const std::string& home, const std::string& dirText,
                                      bool keepEdits) {
  auto dir = backupDirectory(home, dirText);
  if (!dir) return std::unexpected(dir.error());
  if (auto ok = files::safePath(dir->string()); !ok) return std::unexpected(ok.error());
  restoreLock lock;
  if (auto ok = lock.take(*dir); !ok) return std::unexpected(ok.error());
  auto tx = readTransaction(dir->string());
  if (!tx) return std::unexpected(tx.error());
  if (auto ok = checkRecord(*tx); !ok) return std::unexpected(ok.error());
  auto base = files::absolutePath(home);
  if (!base) return std::unexpected(base.error());
  std::string path = (*base / tx->Target).string();
  // A restore is how a user recovers from an interrupted change: temporaries that a killed
  // writer left beside the settings file, credentials and all, go now, also when nothing there
  // needs writing.
  if (files::safePath(path)) files::sweepStaleTemporaries(fs::path(path).parent_path());
  auto kept = undoSettingsFile(*dir, *tx, path, keepEdits);
  if (!kept) return kept;
  if (auto ok = markRestored(home, dir->string(), std::move(*tx)); !ok) {
    return std::unexpected(ok.error());
  }
  return kept;
}

}  // namespace

result<> restore(const std::string& home, const std::string& dir) {
  auto done = undo(home, dir, false);
  if (!done) return std::unexpected(done.error());
  return {};
}

result<std::vector<std::string>> restoreKeepingEdits(const std::string& home,
                                                     const std::string& dir) {
  return undo(home, dir, true);
}

result<> markRestored(const std::string& home, const std::string& dir, Transaction tx) {
  tx.Restored = true;
  std::string path = (fs::path(dir) / "transaction.json").string();
  if (auto ok = files::atomicWrite(path, encodeTransaction(tx)); !ok) return ok;
  audit(home, "restored", tx.ProfileID);
  return {};
}

}  // namespace quorvex::settings
