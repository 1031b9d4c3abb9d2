// Waiting for the user's BOOT press while watching the device, with an optional renewal.
#include "host/runtime/confirmation.h"

#include <algorithm>

#include "host/device/commands.h"
#include "host/runtime/console_values.h"

namespace quorvex::runtime {

result<> waitConfirmationRenewed(deviceLink& link, const context::ptr& ctx,
                                 clock::duration deadline, clock::duration renewal,
                                 const std::function<result<>()>& renew,
                                 const std::function<bool(const json::value&)>& done) {
  const clock::timePoint expires = clock::now() + deadline;
  const clock::duration tick = clock::scaled(confirmationTick);
  clock::timePoint lastRenewal = clock::now();
  clock::timePoint nextTick = clock::now() + tick;
  while (true) {
    // The first of a tick, the deadline and the end of the context.
    clock::timePoint wake = std::min(nextTick, expires);
    if (auto slept = ctx->sleepFor(wake - clock::now()); !slept) return slept;
    if (clock::now() >= expires && wake == expires) return fail(text::confirmationExpired);
    // A device slower than the tick does not owe the ticks it missed: the deadline stays due.
    nextTick = std::max(nextTick + tick, clock::now());
    auto reply = link.command(ctx, device::cmd::status);
    if (!reply) return fail(reply.error());
    if (reply->flag("storage_locked")) return fail("TF storage locked");
    if (done(*reply)) return {};
    if (!renew || clock::now() - lastRenewal < renewal) continue;
    if (auto renewed = renew(); !renewed) {
      auto again = link.command(ctx, device::cmd::status);
      if (again && done(*again)) return {};
      return renewed;
    }
    lastRenewal = clock::now();
  }
}

}  // namespace quorvex::runtime
