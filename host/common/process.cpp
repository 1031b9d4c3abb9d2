// Programs run to completion: lookPath, and run() and output() over the long-lived child.
#include "host/common/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace quorvex::process {
namespace {

// The regular-file test matters because directories usually pass X_OK too, where it means
// permission to search.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string trimmed(std::string_view s) {
  const char* blanks = " \t\r\n";
  std::size_t b = s.find_first_not_of(blanks);
  // All-blank text must leave here, as substr() throws for a start of npos.
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(blanks) - b + 1));
}

}  // namespace

result<std::string> lookPath(std::string_view name) {
  if (name.empty()) return fail("exec: no command");
  // Returned without a look at the file, so a missing one shows only when the program is started.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (true) {
    std::size_t colon = dirs.find(':');
    // Without a colon this takes the whole rest, the last entry. "/bin::/opt" tries /bin, then ./,
    // then /opt; an unset PATH is one empty entry and so tries only ./.
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? "./" : std::string(dir) + "/";
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail("exec: \"" + std::string(name) + "\": executable file not found in $PATH");
}

result<outcome> run(const context::ptr& ctx, const std::vector<std::string>& argv,
                    const runOptions& options, const placement& where) {
  // A context that has already ended starts no program. argv may still be empty here; child::start
  // refuses that, so later lines can use argv[0].
  if (auto e = ctx->err()) return fail(e->wrap(argv.empty() ? "exec" : argv[0]));
  auto c = child::start(argv, {}, where);
  if (!c) return fail(c.error());
  if (!options.input.empty()) {
    // A program that closes its input early just gets no more of it; only the end of ctx stops
    // the run here.
    if (auto w = c->write(options.input, ctx); !w && w.error().kind() != errorKind::plain) {
      c->kill();
      return fail(w.error().wrap(argv[0]));
    }
  }
  // Must come before the wait, which leaves the input open: a program that reads to end of file
  // would otherwise not exit.
  c->closeInput();
  auto status = c->wait(ctx);
  if (!status) {
    // wait() leaves the program running when it fails, so it is ended and reaped here.
    c->kill();
    return fail(status.error().wrap(argv[0]));
  }
  return outcome{*status, c->out(), c->err()};
}

result<outcome> run(const std::vector<std::string>& argv, const runOptions& options,
                    const placement& where) {
  return run(context::background(), argv, options, where);
}

result<std::string> output(const context::ptr& ctx, const std::vector<std::string>& argv,
                           const runOptions& options) {
  auto r = run(ctx, argv, options);
  if (!r) return fail(r.error());
  if (r->exitStatus != 0) {
    std::string text = argv[0] + " exited with status " + std::to_string(r->exitStatus);
    // Status 2 with "bad flag\n" on standard error gives "<program> exited with status 2: bad
    // flag".
    if (std::string detail = trimmed(r->err); !detail.empty()) text += ": " + detail;
    return fail(text);
  }
  // Moved explicitly, since returning a member of r would copy the whole output.
  return std::move(r->out);
}

result<std::string> output(const std::vector<std::string>& argv, const runOptions& options) {
  return output(context::background(), argv, options);
}

}  // namespace quorvex::process
