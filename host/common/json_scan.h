// One pass over a JSON text that builds nothing: for reading one member of a large body (a model
// request's "model") where the reader's tree would cost more than everything else done with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::json {

// A top-level member that a scan found.
struct scannedMember {
  std::string name;                 // decoded
  std::optional<std::string> text;  // its value, decoded, when a string of valid text
};

// Checks the whole text as JSON as RFC 8259 has it: UTF-8 throughout, any escape (an unpaired
// surrogate escape too), numbers of any size, white space around. When it is one object, gives
// its top-level members whose decoded names equal name ignoring ASCII letter case, in order;
// nested values are checked and passed over. nullopt for anything else. Nesting is followed
// without recursion, so no depth exhausts the stack.
std::optional<std::vector<scannedMember>> scanTopLevel(std::string_view text,
                                                       std::string_view name);

}  // namespace quorvex::json
