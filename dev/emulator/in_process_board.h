// The emulated Tolva as a runtimeBoard, for flow tests that need no pseudo-terminal.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "dev/emulator/tolva.h"
#include "host/common/mutex.h"
#include "host/device/board.h"

namespace quorvex::emulator {

// Drives a tolva in-process and judges its output lines by the rules the real Board applies:
// noise, "event" and "boot" lines are passed over, HELLO and STATUS take only "status" or
// "error" lines, PAIR_START only "pair" or "error", and an `error` text becomes
// "device: <text>". No time passes: a reply pause up to the reply deadline is skipped, a later
// reply stays buffered for the next command (as on a real link), silence fails at once with
// "device response timeout", and a vanished device fails with "device disconnected".
class inProcessBoard final : public device::runtimeBoard {
 public:
  explicit inProcessBoard(tolva& device) : device(device) {}

  result<json::value> command(const context::ptr& ctx, std::string_view text) override;

 private:
  // Device output that has reached the link but is not read yet; late pieces only become
  // readable after the command that produced them has timed out.
  struct arrival {
    std::string bytes;
    bool late = false;
  };

  tolva& device;
  // One command at a time, as over a real link. Lock order: serial before the device's mu.
  mutex serial;
  std::deque<arrival> unread GUARDED_BY(serial);
  std::string buffer GUARDED_BY(serial);  // read and not yet consumed, never reset
  bool gone GUARDED_BY(serial) = false;
};

}  // namespace quorvex::emulator
