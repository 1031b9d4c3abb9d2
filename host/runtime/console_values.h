// The runtime console's fixed values: its durations, its size limits, its HTTP values and the
// texts that more than one of its files shows.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "host/common/clock.h"
#include "host/http/console_frame.h"

namespace quorvex::runtime {

using namespace std::chrono_literals;

// Every duration of the console, started through clock::scaled where a program must be sped up.
inline constexpr clock::duration maintenanceTick = 1s;
inline constexpr long long reconnectSeconds = 3;   // a connection attempt every 3 s
inline constexpr long long heartbeatSeconds = 10;  // a heartbeat every 10 s while ACTIVE
inline constexpr clock::duration heartbeatDeadline = 3s;
inline constexpr clock::duration networkGrace = 60s;  // retryable heartbeat failures kept
inline constexpr clock::duration operationLimit = 300s;
inline constexpr clock::duration confirmationTick = 250ms;
inline constexpr clock::duration importConfirmation = 30s;
inline constexpr clock::duration removeConfirmation = 90s;
// Authorization: the phone's approval is polled every second (each poll bounded by 5 s, every
// 3 s while the server is unreachable); BOOT is awaited 90 s with the grant sent again every
// 15 s; a failed session is ended on the server within 3 s; automatic attempts are 30 s apart.
inline constexpr clock::duration statusPoll = 1s;
inline constexpr clock::duration statusDeadline = 5s;
inline constexpr clock::duration statusRetry = 3s;
inline constexpr clock::duration activationLimit = 90s;
inline constexpr clock::duration grantRenewal = 15s;
inline constexpr clock::duration sessionEndDeadline = 3s;
inline constexpr clock::duration automaticRetry = 30s;
// A relayed call, from sending it to the last byte of its reply.
inline constexpr clock::duration callLimit = 55s;

// Bytes of a page action's body, and of a tool's request body (a decimal million).
inline constexpr std::size_t actionBodyLimit = 8192;
inline constexpr std::size_t relayBodyLimit = 1000000;

// The runtime console's HTTP limits: headers 5 s, the whole request 15 s, the response 60 s,
// a kept-alive connection 30 s.
http::limits consoleLimits();
// The values in which the runtime console's frame differs from the demo console's.
http::consoleValues runtimeValues();

// The texts that more than one file shows.
namespace text {
inline constexpr const char* scanToAuthorize = "Scan to authorize this connection.";
inline constexpr const char* connectionStopped = "Connection stopped.";
inline constexpr const char* stoppedScanAgain = "Connection stopped. Scan again to authorize.";
inline constexpr const char* notActive =
    "Tolva is not ACTIVE. Scan again to use this configuration.";
inline constexpr const char* disconnected = "Tolva disconnected. Requests are blocked.";
inline constexpr const char* notReady = "Device is not ready.";
inline constexpr const char* operationEnded = "Operation ended. Choose an action to try again.";
inline constexpr const char* confirmationExpired = "Device confirmation expired. Try again.";
inline constexpr const char* savedScan = "Configuration saved on your Tolva. Scan to authorize.";
inline constexpr const char* settingsRestored = " Original computer settings restored.";
// Follows settingsRestored when keys kept the user's or the tool's own values.
std::string keptEdits(const std::vector<std::string>& kept);
inline constexpr const char* toolsNotApplied =
    "Tool selection could not be applied. Scan again to reconnect.";
}  // namespace text

}  // namespace quorvex::runtime
