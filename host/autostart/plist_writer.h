// XML property lists written the one way launchd reads them and we compare them: version 1.0,
// no indentation, dictionary keys in byte order.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex::autostart::plist {

struct value;
using array = std::vector<value>;
// Members in any order; the writer sorts them by key.
using dict = std::vector<std::pair<std::string, value>>;

struct value {
  std::variant<std::string, bool, long long, array, dict> data;
};

// The whole document: declaration, doctype and <plist version="1.0"> around top.
std::string write(const dict& top);

}  // namespace quorvex::autostart::plist
