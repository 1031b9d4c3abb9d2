/*
 * Wires deviceLink to the device layer's candidates and openBoard, passing on the error of a
 * failed open.
 */
#include "host/device/discovery.h"
#include "host/entry/terminal_flow.h"

namespace quorvex::entry {

deviceLink deviceLink::system() {
  return {
      .candidates = device::candidates,
      .open = [](const std::string& path) -> result<std::unique_ptr<device::runtimeBoard>> {
        auto board = device::openBoard(path);
        if (!board) return fail(board.error());
        // Ownership of the board moves to the caller.
        return std::unique_ptr<device::runtimeBoard>(std::move(*board));
      },
  };
}

}  // namespace quorvex::entry
