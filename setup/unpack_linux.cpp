/*
 * Unpacks a zip archive held in memory by passing each entry from a libarchive reader to a
 * libarchive disk writer. Every entry goes through the same steps: its name is checked and put
 * under the folder, its header is written, its data is copied and the entry is finished. The first
 * failure ends the work, and entries already written stay on disk.
 */
#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "setup/unpack.h"

namespace quorvex::setup {
namespace {

// No entry may leave the folder: no "..", no writing through a link. Absolute names are refused
// before the folder is put in front of each name, which makes every name absolute.
constexpr int secureFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

using reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The text belongs to the archive object that failed, so callers pass the reader or the writer
// accordingly. Libarchive may have no text, hence the fallback.
std::unexpected<error> archiveError(archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return fail(what + ": " + (text != nullptr ? text : "unreadable archive"));
}

// Copies one entry's data block by block, at the offsets the reader gives. ARCHIVE_EOF here ends
// the entry, not the archive.
result<> copyData(archive* in, archive* out, const std::string& path) {
  const void* block;
  size_t size;
  la_int64_t offset;
  for (;;) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r != ARCHIVE_OK) return archiveError(in, "unpack " + path);
    if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK) {
      return archiveError(out, "unpack " + path);
    }
  }
}

}  // namespace

result<> unpackArchive(const std::string& path, std::string_view bytes, const std::string& folder,
                       int) {
  reader in(archive_read_new(), archive_read_free);
  writer out(archive_write_disk_new(), archive_write_free);
  archive_read_support_format_zip(in.get());
  archive_write_disk_set_options(out.get(), secureFlags);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return archiveError(in.get(), "unpack " + path);
  }
  for (;;) {
    archive_entry* entry;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Even a warning from libarchive counts as a failure.
    if (r != ARCHIVE_OK) return archiveError(in.get(), "unpack " + path);
    const char* inside = archive_entry_pathname(entry);
    if (inside == nullptr || *inside == '\0' || *inside == '/') {
      return fail("unpack " + path + ": an entry without a relative name");
    }
    // The folder "/h/u" and the entry "bin/q" give "/h/u/bin/q".
    std::string name = folder + "/" + inside;
    archive_entry_set_pathname(entry, name.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return archiveError(out.get(), "unpack " + path);
    }
    if (auto copied = copyData(in.get(), out.get(), path); !copied) return copied;
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return archiveError(out.get(), "unpack " + path);
    }
  }
  // Closing finishes work the writer put off, such as directory permissions. Left to the writer's
  // deleter, an error here would go unseen.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return archiveError(out.get(), "unpack " + path);
  return {};
}

}  // namespace quorvex::setup
