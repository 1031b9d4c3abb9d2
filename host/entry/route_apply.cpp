#include "host/entry/route_apply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/settings/backup.h"
#include "host/settings/edits.h"
#include "host/settings/files.h"

namespace quorvex::entry {
namespace {

// POSIX reads rather than a stream: a stream ends a failed read (a directory, an I/O error)
// as if the file were empty, which would then be reported as a JSON syntax error.
result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(systemError("open " + path, errno));
  auto tooLarge = [&] {
    ::close(fd);
    return fail("read " + path + ": larger than " + std::to_string(files::maxFileBytes) + " bytes");
  };
  // A huge (or sparse) file is refused by its size before anything is read.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > files::maxFileBytes)
    return tooLarge();
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(systemError("read " + path, e));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > files::maxFileBytes) return tooLarge();
  }
  ::close(fd);
  return text;
}

void printPreview(terminal& term, const settings::Profile& route, const settings::Plan& plan) {
  term.out << "\n"
           << "Route: " << route.Name << " \u00b7 " << route.Target << "\n"
           << "Endpoint: " << route.BaseURL << "\n"
           << "Model: " << route.Model << "\n"
           << "Key: ********\n"
           << "File: " << plan.Path << "\n"
           << "Other settings are preserved. TOML formatting and comments are regenerated; the "
              "original is backed up.\n";
}

// Only the exact line "APPLY" confirms; its line break and a carriage return before it are
// not part of the answer.
bool confirmed(terminal& term) {
  term.out << "Type APPLY to save, or anything else to cancel: " << std::flush;
  std::string line;
  if (!std::getline(term.in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line == "APPLY";
}

}  // namespace

result<settings::Profile> loadDevelopmentProfile(const std::string& path) {
  auto text = readWholeFile(path);
  if (!text) return fail(text.error());
  auto parsed = json::parse(*text, {.mode = json::numbers::loose, .allowTrailing = true});
  if (!parsed) return fail(parsed.error());
  auto route = settings::decodeProfile(parsed->value, settings::profileDecoding::strict);
  if (!route) return fail(route.error());
  if (auto valid = route->Validate(); !valid) return fail(valid.error());
  return route;
}

result<> takeRoute(const options& o, terminal& term, const settings::Profile& route) {
  auto plan = settings::prepare(o.home, route);
  if (!plan) return fail(plan.error());
  printPreview(term, route, *plan);
  if (o.dryRun) return {};
  if (!confirmed(term)) {
    term.out << "Canceled.\n";
    return {};
  }
  auto backup = settings::apply(o.home, *plan);
  if (!backup) return fail(backup.error());
  term.out << "Configuration saved. Backup: " << *backup << "\n"
           << "Restore: quorvex --restore " << *backup << "\n";
  return {};
}

}  // namespace quorvex::entry
