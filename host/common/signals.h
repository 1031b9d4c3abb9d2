// SIGINT and SIGTERM as the cancellation of a context, for the long-running modes.
#pragma once

#include "host/common/context.h"
#include "host/common/task_group.h"

namespace quorvex::signals {

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread started after it) and
// cancels the returned context when one arrives; a second signal ends the process at once. The
// watcher is a task of tasks and ends when the group closes. Call before starting threads.
context::ptr cancelOnSignals(taskGroup& tasks);

}  // namespace quorvex::signals
