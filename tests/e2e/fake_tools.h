// Recording stand-ins for the programs that automatic startup runs on Linux, put first on the
// program search path: `systemctl --user` (which keeps a unit "active" between start and stop)
// and xdg-open. No user manager and no browser are needed, and the real ones are never reached.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::e2e {

class fakeTools {
 public:
  explicit fakeTools(std::filesystem::path dir);

  // The PATH entry for a started program: our bin/ first, then the caller's own.
  std::string pathEntry() const;
  // Every run so far, one line each: the program's name and its arguments.
  std::vector<std::string> calls() const;
  // Makes every later systemctl run of verb fail with status 1 and this error output.
  void failSystemctl(const std::string& verb, const std::string& errorOutput) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace quorvex::e2e
