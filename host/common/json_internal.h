// Pieces shared by the JSON value, writer and record decoder; not for use outside host/common.
#pragma once

#include <cstddef>
#include <vector>

#include "host/common/json.h"

namespace quorvex::json::detail {

// Whether the keys ascend with no key twice: such an object is written as it stands.
bool strictlySorted(const object& o);

// An object's members as the writer and comparison see them: ascending byte order of keys, each
// key once with its last value.
std::vector<const member*> resolvedMembers(const object& o);

}  // namespace quorvex::json::detail
