/*
 * Keeps the log of one setup run: open() checks the path, empties the file and holds a descriptor
 * for started programs to write to, and failure() reads the file back to add its end to an error.
 */
#include "setup/setup_log.h"

#include <fcntl.h>

#include <cerrno>

#include "setup/safe.h"
#include "setup/verify.h"

namespace quorvex::setup {

// Counts UTF-8 characters from the end, so none is cut in half: for "aé" and n = 1 it steps over
// the second byte of "é", counts the first and returns "é".
std::string lastCharacters(std::string_view text, std::size_t n) {
  std::size_t start = text.size();
  for (std::size_t counted = 0; start > 0 && counted < n;) {
    --start;
    // A continuation byte (10xxxxxx) belongs to the character that starts before it.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++counted;
  }
  return std::string(text.substr(start));
}

setupLog::setupLog(files::descriptor file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

result<setupLog> setupLog::open(const std::string& path) {
  if (auto ok = safe(path); !ok) return fail(ok.error());
  // Has to come before the open below, which has no O_CREAT and needs the file to exist.
  if (auto emptied = files::atomicWrite(path, ""); !emptied) return fail(emptied.error());
  if (auto mode = files::setMode(path, 0600); !mode) return fail(mode.error());
  // Appending, so that every program started with this descriptor adds to the end.
  files::descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return fail(systemError("open " + path, errno));
  return setupLog(std::move(file), path);
}

error setupLog::failure(const error& e) const {
  // An unreadable log only leaves the tail empty; the original error is still reported.
  auto written = readWhole(path_);
  std::string tail = written ? lastCharacters(*written, logTailCharacters) : std::string();
  std::string message = e.text() + "\n\n" + tail + "\nSetup log: " + path_;
  return error(message).with(SetupFailure{message});
}

}  // namespace quorvex::setup
