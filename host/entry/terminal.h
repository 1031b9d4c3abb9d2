// The standard streams of a terminal run, passed explicitly so flows can be tested in-process.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace quorvex::entry {

struct terminal {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // Whether err is a terminal, where text from outside (a device's error) must not be able to
  // send escape sequences or start lines of its own.
  bool errIsTerminal = false;
};

// The text with its control characters written as escapes: \n, \r and \t, \xNN for the other
// C0 controls, DEL and bytes that are not UTF-8, \u00NN for the C1 controls. The rest is kept.
std::string escapeControls(std::string_view text);

}  // namespace quorvex::entry
