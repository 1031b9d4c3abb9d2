/*
 * Cuts the block into lines, passes over the request line and splits each field at its first colon
 * until the blank line.
 */
#include "host/http/header_block.h"

#include <string>
#include <utility>

namespace quorvex::http {
namespace {

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

httplib::Headers headersAsSent(std::string_view block) {
  httplib::Headers headers;
  bool requestLine = true;
  while (!block.empty()) {
    std::size_t lf = block.find('\n');
    if (lf == std::string_view::npos) break;  // not a whole line
    std::string_view line = block.substr(0, lf);
    block.remove_prefix(lf + 1);
    // The exchange comes first so that the first line clears the flag whatever its ending.
    if (std::exchange(requestLine, false) || !line.ends_with('\r')) continue;
    line.remove_suffix(1);
    if (line.empty()) break;  // the end of the headers
    // Later colons stay in the value: "Host: a:80" gives "Host" and "a:80".
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.emplace(std::string(line.substr(0, colon)),
                    std::string(trimmed(line.substr(colon + 1))));
  }
  return headers;
}

}  // namespace quorvex::http
