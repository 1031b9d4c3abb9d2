// The standard streams of a terminal run, passed explicitly so flows can be tested in-process.
#pragma once

#include <istream>
#include <ostream>

namespace quorvex::entry {

struct terminal {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

}  // namespace quorvex::entry
