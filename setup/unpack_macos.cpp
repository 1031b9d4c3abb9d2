#include "setup/program.h"
#include "setup/unpack.h"

namespace quorvex::setup {

result<> unpackArchive(const std::string& path, std::string_view, const std::string& folder,
                       int log) {
  // The working directory is the folder's home; ditto's own messages go to the log.
  std::string home = folder.substr(0, folder.find("/.quorvex/"));
  return runProgram("/usr/bin/ditto", {"-x", "-k", path, folder}, log, home);
}

}  // namespace quorvex::setup
