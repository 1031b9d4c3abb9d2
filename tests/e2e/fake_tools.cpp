/*
 * Writes shell scripts that stand in for two programs and keeps their state as files in one
 * directory. Each run adds a line to calls.log, the file active marks a started unit, and a file
 * named fail- plus a verb makes that verb fail.
 */
#include "tests/e2e/fake_tools.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quorvex::e2e {

namespace fs = std::filesystem;

namespace {

void writeScript(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

}  // namespace

fakeTools::fakeTools(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_ / "bin");
  const std::string d = "dir='" + dir_.string() + "'\n";
  // The verb is the second argument because --user comes first. The failure check runs before the
  // case, so a start told to fail leaves active untouched.
  writeScript(dir_ / "bin/systemctl",
              "#!/bin/sh\n" + d +
                  "echo \"systemctl $*\" >> \"$dir/calls.log\"\n"
                  "verb=\"$2\"\n"
                  "if [ -f \"$dir/fail-$verb\" ]; then cat \"$dir/fail-$verb\" >&2; exit 1; fi\n"
                  "case \"$verb\" in\n"
                  "  is-active) [ -f \"$dir/active\" ] && exit 0; exit 3 ;;\n"
                  "  start) touch \"$dir/active\" ;;\n"
                  "  stop) rm -f \"$dir/active\" ;;\n"
                  "esac\n"
                  "exit 0\n");
  writeScript(dir_ / "bin/xdg-open",
              "#!/bin/sh\n" + d + "echo \"xdg-open $*\" >> \"$dir/calls.log\"\n");
}

std::string fakeTools::pathEntry() const {
  const char* path = std::getenv("PATH");
  // The fallback for an unset PATH keeps touch, rm and cat findable from the scripts.
  return "PATH=" + (dir_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

std::vector<std::string> fakeTools::calls() const {
  // Before the first run there is no log, getline fails at once and the list is empty.
  std::ifstream in(dir_ / "calls.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void fakeTools::failSystemctl(const std::string& verb, const std::string& errorOutput) const {
  std::ofstream(dir_ / ("fail-" + verb)) << errorOutput;
}

}  // namespace quorvex::e2e
