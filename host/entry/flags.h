// The flag parser of quorvex: one or two dashes, "=value" or the next argument, bare booleans.
#pragma once

#include <string>
#include <vector>

#include "host/entry/options.h"

namespace quorvex::entry {

struct flagOutcome {
  enum kind { parsed, help, invalid };
  kind outcome = parsed;
  options values;
  std::string complaint;  // for invalid: what was wrong with the command line
};

// defaults supplies the values of flags that are not given (the home directory, the server).
flagOutcome parseFlags(const std::vector<std::string>& args, const options& defaults);

// Every flag in name order with its help text and any non-empty default.
std::string usage(const options& defaults);

}  // namespace quorvex::entry
