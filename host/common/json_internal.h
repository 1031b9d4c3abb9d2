// Pieces shared by the JSON value, writer and record decoder; not for use outside host/common.
#pragma once

#include <vector>

#include "host/common/json.h"

namespace quorvex::json::detail {

// An object's members as the writer and comparison see them: ascending byte order of keys, each
// key once with its last value.
std::vector<const member*> resolvedMembers(const object& o);

}  // namespace quorvex::json::detail
