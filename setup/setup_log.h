// setup.log: emptied at every run that gets past the confirmation, then written by every program
// the launcher starts, and quoted in the failures that come after it was opened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "host/common/error.h"
#include "host/common/files.h"

namespace quorvex::setup {

inline constexpr std::size_t logTailCharacters = 1200;

// The record that marks a failure reported with the log attached; its message is what the user
// reads, without a prefix.
struct SetupFailure {
  std::string message;
};

// The last n characters of UTF-8 text, never splitting a character.
std::string lastCharacters(std::string_view text, std::size_t n);

class setupLog {
 public:
  // Checks the path with safe, replaces the file atomically with an empty one of mode 0600 and
  // opens it for appending.
  static result<setupLog> open(const std::string& path);

  int fd() const { return file_.get(); }
  const std::string& path() const { return path_; }

  // The failure's description, two line feeds, the log's last logTailCharacters characters as
  // it stands now (nothing when it cannot be read), a line feed and "Setup log: <path>".
  error failure(const error& e) const;

 private:
  setupLog(files::descriptor file, std::string path);
  files::descriptor file_;
  std::string path_;
};

}  // namespace quorvex::setup
