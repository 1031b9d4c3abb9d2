// The wait for the user's BOOT press on the device, watched over the device link.
#pragma once

#include <functional>

#include "host/common/clock.h"
#include "host/common/context.h"
#include "host/common/error.h"
#include "host/common/json.h"
#include "host/common/thread_annotations.h"
#include "host/runtime/device_link.h"

namespace quorvex::runtime {

// Looks at the device every confirmation tick until done accepts its STATUS reply, the deadline
// passes or ctx ends; renew (when set) runs every renewal meanwhile. The caller holds serialMu
// for the whole wait: it is an operation's.
result<> waitConfirmationRenewed(deviceLink& link, const context::ptr& ctx,
                                 clock::duration deadline, clock::duration renewal,
                                 const std::function<result<>()>& renew,
                                 const std::function<bool(const json::value&)>& done)
    REQUIRES(link.serialMu);

}  // namespace quorvex::runtime
