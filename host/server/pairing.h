// The terminal flows that obtain a route from the device: pairing through the server, and export.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "host/common/build_settings.h"
#include "host/common/clock.h"
#include "host/common/error.h"
#include "host/device/board.h"
#include "host/server/api.h"
#include "host/settings/profile.h"

namespace quorvex::server {

using namespace std::chrono_literals;

// Flow waits; each is passed through clock::scaled where it starts.
inline constexpr clock::duration approvalWindow = 290s;      // phone approval, from the first poll
inline constexpr clock::duration approvalPoll = 1s;          // between pair/status calls
inline constexpr clock::duration pairingConfirmWait = 180s;  // BOOT after CONFIG_PUSH
inline constexpr clock::duration exportConfirmWait = 30s;    // BOOT after an export request

struct pairingOptions {
  // The service's public base URL. With exactly this base, the page address is the server's
  // "url"; with any other base it is defaultBase + "/p/" + code.
  std::string defaultBase = std::string(build::defaultServer());
  // Tests shorten single waits here; the defaults are the constants above.
  clock::duration window = approvalWindow;
  clock::duration poll = approvalPoll;
  clock::duration confirmWait = pairingConfirmWait;
};

// Pairs the device with the service (or rotates its keys) and gives the new, validated route.
// A device already "pending" is resumed with its own nonce. Prints the verification code, the
// pairing page and the BOOT prompt to out, one line each. Once the server session is open,
// every failure first calls pair/cancel and then sends CANCEL to the device (both results
// ignored) and returns the error that ended the flow: an apiFailure, a device error,
// "pairing expired", "physical confirmation timed out", "device storage locked", or a profile
// decoding or validation error.
result<settings::Profile> pairBoard(device::runtimeBoard& board, const API& api, std::ostream& out,
                                    const pairingOptions& options = {});

// Reads the route the device holds after a BOOT confirmation ("missing export challenge" when
// the device offers no export nonce) and gives it validated. Prints the BOOT prompt to out. A
// failure after the device accepted the export request sends CANCEL (result ignored), so that
// the device does not stay waiting for a confirmation nobody reads.
result<settings::Profile> exportBoard(device::runtimeBoard& board, std::ostream& out);

}  // namespace quorvex::server
