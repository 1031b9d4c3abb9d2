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

// Length of the well-formed UTF-8 sequence at p (Unicode table 3-7: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when the byte at p does not start one.
std::size_t utf8Length(const unsigned char* p, std::size_t left);

}  // namespace quorvex::json::detail
