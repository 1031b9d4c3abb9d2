#include "host/device/board.h"
#include "host/device/commands.h"

namespace quorvex::device {

result<std::unique_ptr<Board>> openBoard(const std::string& path) {
  auto port = openSerial(path);
  if (!port) return std::unexpected(port.error());
  auto board = std::make_unique<Board>(std::move(*port));
  // Whatever went wrong with HELLO, the user's remedy is the same, so its cause is not told.
  auto hello = board->command(context::background(), cmd::hello);
  if (!hello || hello->text("product") != "QUORVEX") {
    board->close();
    return fail("port did not identify itself as QUORVEX; check USB and firmware");
  }
  return board;
}

}  // namespace quorvex::device
