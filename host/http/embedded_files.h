// The page tree web/, built into the program: each file's path under web/ and its bytes.
#pragma once

#include <span>
#include <string_view>

namespace quorvex::http {

struct embeddedFile {
  std::string_view path;  // relative to web/, "/"-separated: "index.html", "assets/app.js"
  std::string_view bytes;
};

// Sorted by path. Generated at build time from every file under web/ (names beginning with a
// dot left out).
std::span<const embeddedFile> webFiles();

}  // namespace quorvex::http
