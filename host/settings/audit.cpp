#include "host/settings/audit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

#include "host/common/json.h"
#include "host/settings/files.h"
#include "host/settings/paths.h"

namespace quorvex::settings {
namespace {

// UTC to the second: 2025-10-14T09:30:15Z.
std::string auditTime() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

void audit(const std::string& home, std::string_view event, std::string_view profile) {
  auto base = files::absolutePath(home);
  if (!base) return;
  std::filesystem::path path = *base / ".quorvex" / "audit.jsonl";
  if (!files::safePath(path.string())) return;
  (void)files::makeDirectories(path.parent_path());
  // O_NOFOLLOW refuses a link put in place after the check. O_NONBLOCK keeps a FIFO in the
  // log's place from stalling the apply that logs; only a regular file is written.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  std::string line = json::write(json::value::record({
      {"event", event},
      {"profile", profile},
      {"time", auditTime()},
  }));
  line += '\n';
  // One write in append mode, so that lines of concurrent writers never interleave.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace quorvex::settings
