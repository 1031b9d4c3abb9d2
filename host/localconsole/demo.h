// The simulated device of the demo console: its identity, its routes and their profiles.
#pragma once

#include <string_view>
#include <vector>

#include "host/localconsole/console_state.h"
#include "host/settings/profile.h"

namespace quorvex::localconsole {

inline constexpr std::string_view demoDeviceID = "DEMO-A7C2";
inline constexpr std::string_view demoActiveRoute = "daily";

// A provider endpoint on a reserved example domain and a key that says what it is: the demo
// writes real settings, and nothing in them can reach a real provider.
inline constexpr std::string_view demoBaseURL = "https://api.demo.example.com/v1";
inline constexpr std::string_view demoKey = "invalid-demo-key-quorvex";

// "daily", "backup" and "claude", in the device's order.
std::vector<consoleRoute> demoRoutes();

// The profile that the simulated device hands out for a route id after the BOOT press; any id
// but "backup" and "claude" gives the daily Codex profile.
settings::Profile demoProfile(std::string_view routeID);

}  // namespace quorvex::localconsole
