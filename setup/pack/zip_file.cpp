/*
 * Builds a zip archive in memory through libarchive's callback writer. The calls keep the
 * library's order: format and block setting, open, entry header, data, close. collect() receives
 * the finished blocks and appends them to the string that is returned.
 */
#include "setup/pack/zip_file.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace quorvex::setup::pack {
namespace {

using writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using entryPtr = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// Returning the full size tells libarchive that the whole block was taken.
la_ssize_t collect(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// The text belongs to the archive, so it is copied here, before the caller's writer is freed. It
// may be null, hence the fallback.
std::unexpected<error> archiveError(archive* a) {
  const char* text = archive_error_string(a);
  return fail(std::string("zip: ") + (text != nullptr ? text : "write failed"));
}

}  // namespace

result<std::string> zipOneFile(const std::string& name, std::string_view bytes, long long mtime) {
  // Declared before the writer and so destroyed after it: freeing the writer on an early return
  // may still send blocks to collect().
  std::string out;
  writer w(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(w.get());
  // Whole blocks only at the end: without this the last block is padded with zeros.
  archive_write_set_bytes_in_last_block(w.get(), 1);
  if (archive_write_open(w.get(), &out, nullptr, collect, nullptr) != ARCHIVE_OK) {
    return archiveError(w.get());
  }
  entryPtr e(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname(e.get(), name.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0755);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
  archive_entry_set_mtime(e.get(), static_cast<time_t>(mtime), 0);
  if (archive_write_header(w.get(), e.get()) != ARCHIVE_OK) return archiveError(w.get());
  if (archive_write_data(w.get(), bytes.data(), bytes.size()) < 0) return archiveError(w.get());
  // Closing writes the zip's central directory, so out is a complete archive only after this
  // succeeds.
  if (archive_write_close(w.get()) != ARCHIVE_OK) return archiveError(w.get());
  return out;
}

}  // namespace quorvex::setup::pack
