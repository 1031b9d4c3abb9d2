// The connection's issue in the page's state: made from a failure, and resolved.
#pragma once

#include <string_view>

#include "host/common/error.h"
#include "host/runtime/runtime_state.h"

namespace quorvex::runtime {

// The issue that err makes at stage becomes the current and the last one, unless the same one
// is shown already. The console's state is under its mu, which the analysis asks of callers.
void setIssue(runtimeState& state, const error& err, std::string_view stage, bool retrying);
// The current issue, resolved now, becomes the last one.
void clearIssue(runtimeState& state);

}  // namespace quorvex::runtime
