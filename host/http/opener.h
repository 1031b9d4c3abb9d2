// Opens a console's address in the user's browser through the system's opener program.
#pragma once

#include <string>
#include <vector>

namespace quorvex::http {

// The opener's command line for a URL: "open" on macOS, "xdg-open" on Linux, with the URL as
// its only argument. One file per platform defines it.
std::vector<std::string> openerCommand(const std::string& url);

// Starts the opener and returns at once. Its exit is awaited on a background task; a failure to
// start it is ignored, since the printed address serves as well.
void openBrowser(const std::string& url);

}  // namespace quorvex::http
