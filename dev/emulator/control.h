// The emulator's line-based control protocol, shared by standard input and the control socket.
#pragma once

#include <string>
#include <string_view>

#include "dev/emulator/tolva.h"

namespace quorvex::emulator {

class ptyServer;

// Applies one control line to the device (and to the server, when there is one) and gives the
// one answer line: "ok", "ok <detail>" or "error <text>". `quit` answers "ok" and sets quit.
struct controlResult {
  std::string answer;
  bool quit = false;
};
controlResult control(std::string_view line, tolva& device, ptyServer* server);

}  // namespace quorvex::emulator
