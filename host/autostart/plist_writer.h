// XML property lists written the one way launchd reads them and we compare them: version 1.0,
// no indentation, dictionary keys in byte order.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quorvex::autostart::plist {

struct value;
struct member;
using array = std::vector<value>;
// Members in any order; the writer sorts them by key.
using dict = std::vector<member>;

struct value {
  std::variant<std::string, bool, long long, array, dict> data;
};

struct member {
  std::string key;
  value item;
};

// The whole document: declaration, doctype and <plist version="1.0"> around top.
std::string write(const dict& top);

}  // namespace quorvex::autostart::plist
